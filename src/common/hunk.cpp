/*
 * Splits one memory block between two stacks: low blocks grow up from its start, high blocks grow
 * down from its end, and the cache uses the gap between them. Both kinds of allocation round the
 * size, check the gap, move their end, have the cache make room and then zero the block and write
 * its header. Freeing means returning to an earlier mark. Memory_Init must run first, since it
 * sets the bounds and carves the zone out of the low stack.
 */
#include "common/hunk.h"

#include <cstring>

#include "common/args.h"
#include "common/cache.h"
#include "common/parse.h"
#include "common/zone.h"
#include "sys/error.h"
#include "sys/print.h"

int host_hunk_level;

namespace
{

constexpr int64_t HUNK_ALIGN = 16;

uint8_t *hunk_start;
int32_t hunk_total;
int32_t hunk_low_bytes;
// Together with hunk_low_bytes this never exceeds hunk_total, as both allocators check the gap
// before they grow.
int32_t hunk_high_bytes;
bool hunk_temp_live;
// The high mark from before the temporary block; it has meaning only while hunk_temp_live is set.
int32_t hunk_temp_mark;

// Sizes are widened before rounding so that a request near INT32_MAX is refused, never wrapped.
int64_t Hunk_RoundUp(int64_t size)
{
    return (size + HUNK_ALIGN - 1) & ~(HUNK_ALIGN - 1);
}

// A request for 20 bytes rounds to 32 and takes 48 with the header.
int64_t Hunk_BlockBytes(int32_t size)
{
    return Hunk_RoundUp(size) + int64_t(sizeof(hunk_header_t));
}

void *Hunk_FillBlock(uint8_t *block, int32_t bytes, const char *name)
{
    memset(block, 0, size_t(bytes));
    hunk_header_t *header = reinterpret_cast<hunk_header_t *>(block);
    header->sentinel = HUNK_SENTINEL;
    header->size = bytes;
    // Up to 8 characters, unterminated when the name is 8 or longer (the block is zeroed).
    memcpy(header->name, name, strnlen(name, sizeof(header->name)));
    return block + sizeof(hunk_header_t);
}

void Hunk_ReleaseTemp()
{
    if (!hunk_temp_live) return;
    // Cleared before the call below, because Hunk_FreeToHighMark calls back here and would
    // otherwise recurse without end.
    hunk_temp_live = false;
    Hunk_FreeToHighMark(hunk_temp_mark);
}

// "-zone <KB>"; the product is widened and clamped so that a huge value is
// refused by Hunk_Alloc's own checks instead of wrapping.
int32_t Memory_ZoneSize()
{
    int parm = COM_CheckParm("-zone");
    if (!parm) return ZONE_DEFAULT_SIZE;
    if (parm + 1 >= com_argc) Sys_Error("Memory_Init: you must specify a size in KB after -zone");
    int64_t bytes = int64_t(COM_ParseInt(com_argv[parm + 1])) * 1024;
    if (bytes > INT32_MAX) return INT32_MAX;
    if (bytes < INT32_MIN) return INT32_MIN;
    return int32_t(bytes);
}

} // namespace

void Memory_Init(void *base, int32_t size)
{
    // Blocks are laid out on 16-byte boundaries from both ends, so the block
    // is trimmed to whole 16-byte units at an aligned start.
    uintptr_t address = reinterpret_cast<uintptr_t>(base);
    uintptr_t aligned = (address + HUNK_ALIGN - 1) & ~uintptr_t(HUNK_ALIGN - 1);
    int64_t usable = int64_t(size) - int64_t(aligned - address);
    if (usable < 0) usable = 0;
    hunk_start = reinterpret_cast<uint8_t *>(aligned);
    // With a start 4 bytes past a boundary and a size of 100, 12 bytes are skipped and the
    // remaining 88 are trimmed to 80.
    hunk_total = int32_t(usable & ~(HUNK_ALIGN - 1));
    hunk_low_bytes = 0;
    hunk_high_bytes = 0;
    hunk_temp_live = false;
    hunk_temp_mark = 0;

    // Comes before the first Hunk_Alloc, which already calls into the cache.
    Cache_Init();

    int32_t zone_size = Memory_ZoneSize();
    void *zone = Hunk_Alloc(zone_size, "zone");
    Z_Init(zone, zone_size);
}

void *Hunk_Alloc(int32_t size, const char *name)
{
    if (size < 0) Sys_Error("Hunk_Alloc: bad size: %i", size);
    int64_t needed = Hunk_BlockBytes(size);
    if (Hunk_FreeSpace() < needed)
        Sys_Error("Not enough RAM allocated.  Try starting using \"-heapsize 16000\" on the "
                  "Velloran command line.");
    uint8_t *block = hunk_start + hunk_low_bytes;
    hunk_low_bytes += int32_t(needed);
    // The cache must leave this range before the block is zeroed, or live cached data would be
    // overwritten.
    Cache_MakeRoomLow(hunk_start + hunk_low_bytes);
    return Hunk_FillBlock(block, int32_t(needed), name);
}

void *Hunk_AllocUnnamed(int32_t size)
{
    return Hunk_Alloc(size, "unknown");
}

int32_t Hunk_LowMark()
{
    return hunk_low_bytes;
}

void Hunk_FreeToLowMark(int32_t mark)
{
    if (mark < 0 || mark > hunk_low_bytes) Sys_Error("Hunk_FreeToLowMark: bad mark %i", mark);
    memset(hunk_start + mark, 0, size_t(hunk_low_bytes - mark));
    hunk_low_bytes = mark;
}

// Unlike Hunk_Alloc, a lack of space gives null here; a temporary block is dropped even then.
void *Hunk_HighAllocName(int32_t size, const char *name)
{
    if (size < 0) Sys_Error("Hunk_HighAllocName: bad size: %i", size);
    Hunk_ReleaseTemp();
    int64_t needed = Hunk_BlockBytes(size);
    if (Hunk_FreeSpace() < needed) {
        Con_Print("Hunk_HighAlloc: failed on %lld bytes\n", static_cast<long long>(needed));
        return nullptr;
    }
    hunk_high_bytes += int32_t(needed);
    Cache_MakeRoomHigh(Hunk_HighEnd());
    return Hunk_FillBlock(Hunk_HighEnd(), int32_t(needed), name);
}

// Drops the temporary block first, so a mark never counts it.
int32_t Hunk_HighMark()
{
    Hunk_ReleaseTemp();
    return hunk_high_bytes;
}

void Hunk_FreeToHighMark(int32_t mark)
{
    Hunk_ReleaseTemp();
    if (mark < 0 || mark > hunk_high_bytes) Sys_Error("Hunk_FreeToHighMark: bad mark %i", mark);
    memset(Hunk_HighEnd(), 0, size_t(hunk_high_bytes - mark));
    hunk_high_bytes = mark;
}

void *Hunk_AllocTemp(int32_t size)
{
    Hunk_ReleaseTemp();
    hunk_temp_mark = Hunk_HighMark();
    int64_t rounded = size < 0 ? size : Hunk_RoundUp(size);
    // The header pushes the total past any 32-bit gap, so the result is null.
    if (rounded > INT32_MAX) rounded = INT32_MAX; // still refused: it cannot fit
    void *block = Hunk_HighAllocName(int32_t(rounded), "temp");
    hunk_temp_live = true;
    return block;
}

int32_t Hunk_FreeSpace()
{
    return hunk_total - hunk_low_bytes - hunk_high_bytes;
}

uint8_t *Hunk_LowEnd()
{
    return hunk_start + hunk_low_bytes;
}

uint8_t *Hunk_HighEnd()
{
    return hunk_start + hunk_total - hunk_high_bytes;
}
