// String numbers: offsets into the program's string area and the level text
// pools, or minus an index of the run-time table of outside texts.
#include <cstdint>

#include "common/hunk.h"
#include "progs/progs.h"
#include "sys/error.h"

namespace
{

const char *pr_string_table[MAX_PRSTR];
int32_t string_count;

// Level texts (entity text values) are kept in a few hunk blocks above the
// program, so that their numbers are positive offsets like the program's own
// strings and do not use up the run-time table. Only the part of a pool that
// holds finished texts is accepted as a string number.
constexpr int MAX_LEVEL_POOLS = 8;
struct level_pool_t {
    char *base;
    int32_t size;
    int32_t used;
};
level_pool_t pools[MAX_LEVEL_POOLS];
int pool_count;

// Offset of p from the string area, or -1 when p is below it or too far.
int64_t OffsetFromStrings(const char *p)
{
    auto base = reinterpret_cast<uintptr_t>(pr_strings);
    auto at = reinterpret_cast<uintptr_t>(p);
    if (!pr_strings || at < base || at - base > uintptr_t(INT32_MAX)) return -1;
    return int64_t(at - base);
}

bool InPool(const char *p)
{
    for (int i = 0; i < pool_count; i++)
        if (p >= pools[i].base && p < pools[i].base + pools[i].used) return true;
    return false;
}

} // namespace

void PR_ResetStrings()
{
    string_count = 0;
    pool_count = 0;
}

void PR_ReserveLevelStrings(int32_t bytes)
{
    if (bytes <= 0 || pool_count == MAX_LEVEL_POOLS) return;
    pools[pool_count].base = static_cast<char *>(Hunk_Alloc(bytes, "edstring"));
    pools[pool_count].size = bytes;
    pools[pool_count].used = 0;
    if (OffsetFromStrings(pools[pool_count].base) >= 0) pool_count++;
}

char *PR_AllocLevelString(int32_t bytes)
{
    if (pool_count > 0) {
        level_pool_t &pool = pools[pool_count - 1];
        if (pool.size - pool.used >= bytes) {
            char *text = pool.base + pool.used;
            pool.used += bytes;
            return text;
        }
    }
    return static_cast<char *>(Hunk_Alloc(bytes, "edstring"));
}

const char *PR_StringAtOrNull(int32_t n)
{
    if (n >= 0) {
        if (n < pr_strings_size) return pr_strings + n;
        const char *p =
            reinterpret_cast<const char *>(reinterpret_cast<uintptr_t>(pr_strings) + uintptr_t(n));
        return InPool(p) ? p : nullptr;
    }
    if (n < -string_count) return nullptr;
    return pr_string_table[-n];
}

const char *PR_StringAt(int32_t n)
{
    const char *text = PR_StringAtOrNull(n);
    if (!text) PR_RunError("bad string number %i", n);
    return text;
}

int32_t PR_StringNumber(const char *text)
{
    int64_t offset = OffsetFromStrings(text);
    if (offset >= 0 && (offset < pr_strings_size || InPool(text))) return int32_t(offset);
    for (int i = 1; i <= string_count; i++)
        if (pr_string_table[i] == text) return -i;
    if (string_count >= MAX_PRSTR - 1) Sys_Error("MAX_PRSTR");
    pr_string_table[++string_count] = text;
    return -string_count;
}

int32_t PR_RuntimeStringCount()
{
    return string_count;
}
