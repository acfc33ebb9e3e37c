/*
 * Places discardable blocks first-fit in the space between the two hunk ends, each behind a header
 * linked into two rings through cache_ring: one by address, one by recent use. An allocation that
 * finds no gap discards the least recently used block and tries again, while hunk growth moves or
 * discards blocks in its way. Either can change or null an owner's data pointer, so callers must
 * fetch it again through Cache_Lookup. Cache_Init has to run first.
 */
#include "common/cache.h"

#include <cstring>

#include "common/hunk.h"
#include "sys/error.h"

namespace
{

constexpr int64_t CACHE_ALIGN = 16;

// Head of both lists: address order (next/prev) and recent use (lru_next/lru_prev).
cache_entry_t cache_ring;

bool Cache_Empty()
{
    return cache_ring.next == &cache_ring;
}

uint8_t *Cache_Bytes(cache_entry_t *entry)
{
    return reinterpret_cast<uint8_t *>(entry);
}

// Data starts right after the header, so the header is one entry back; owner->data must not be
// null.
cache_entry_t *Cache_EntryOf(cache_owner_t *owner)
{
    return static_cast<cache_entry_t *>(owner->data) - 1;
}

void Cache_UnlinkLRU(cache_entry_t *entry)
{
    if (!entry->lru_next || !entry->lru_prev) Sys_Error("Cache_UnlinkLRU: NULL link");
    entry->lru_next->lru_prev = entry->lru_prev;
    entry->lru_prev->lru_next = entry->lru_next;
    entry->lru_next = entry->lru_prev = nullptr;
}

void Cache_MakeLRU(cache_entry_t *entry)
{
    if (entry->lru_next || entry->lru_prev) Sys_Error("Cache_MakeLRU: active link");
    entry->lru_next = cache_ring.lru_next;
    entry->lru_prev = &cache_ring;
    cache_ring.lru_next->lru_prev = entry;
    cache_ring.lru_next = entry;
}

void Cache_FreeEntry(cache_entry_t *entry)
{
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry->prev = nullptr;
    entry->owner->data = nullptr;
    Cache_UnlinkLRU(entry);
}

cache_entry_t *Cache_Place(uint8_t *at, int64_t size, cache_entry_t *before)
{
    // Clearing leaves the LRU links null, as Cache_MakeLRU demands, and keeps the name
    // zero-terminated after Cache_Alloc copies at most 15 characters.
    memset(at, 0, size_t(size));
    cache_entry_t *entry = reinterpret_cast<cache_entry_t *>(at);
    entry->size = int32_t(size);
    entry->next = before;
    entry->prev = before->prev;
    before->prev->next = entry;
    before->prev = entry;
    Cache_MakeLRU(entry);
    return entry;
}

// Entries never reach below the low hunk end or above the high one, even while
// the hunk is making room and some entries still lie in the space it took.
cache_entry_t *Cache_TryAlloc(int64_t size, bool not_from_bottom)
{
    uint8_t *low = Hunk_LowEnd();
    uint8_t *high = Hunk_HighEnd();
    if (Cache_Empty() && !not_from_bottom) {
        if (high - low < size)
            Sys_Error("Cache_TryAlloc: %lld is greater then free hunk",
                      static_cast<long long>(size));
        return Cache_Place(low, size, &cache_ring);
    }
    // First fit, in offsets: with low 0, high 1000 and one entry of 200 bytes at 100, a request
    // for 150 fails the gap of 100, candidate rises to 300, and the 700 bytes left take it.
    uint8_t *candidate = low;
    for (cache_entry_t *entry = cache_ring.next; entry != &cache_ring; entry = entry->next) {
        uint8_t *gap_end = Cache_Bytes(entry) < high ? Cache_Bytes(entry) : high;
        bool skip = not_from_bottom && entry == cache_ring.next;
        if (!skip && gap_end - candidate >= size) return Cache_Place(candidate, size, entry);
        uint8_t *entry_end = Cache_Bytes(entry) + entry->size;
        // An entry wholly below the low end must not pull candidate back under it.
        if (entry_end > candidate) candidate = entry_end;
    }
    if (high - candidate >= size) return Cache_Place(candidate, size, &cache_ring);
    return nullptr;
}

// Copies the entry to a new place above the lowest one, or discards it when
// there is none; either way the old entry is gone.
void Cache_Move(cache_entry_t *entry)
{
    cache_entry_t *moved = Cache_TryAlloc(entry->size, true);
    if (!moved) {
        Cache_FreeEntry(entry);
        return;
    }
    // The old bytes may lie in space the hunk has just claimed, so they must still be intact here.
    memcpy(moved + 1, entry + 1, size_t(entry->size) - sizeof(cache_entry_t));
    moved->owner = entry->owner;
    memcpy(moved->name, entry->name, sizeof(moved->name));
    Cache_FreeEntry(entry);
    // Must follow the free, which nulls the data pointer of the same owner.
    moved->owner->data = moved + 1;
}

} // namespace

void Cache_Init()
{
    cache_ring = cache_entry_t{};
    cache_ring.next = cache_ring.prev = &cache_ring;
    cache_ring.lru_next = cache_ring.lru_prev = &cache_ring;
}

void *Cache_Alloc(cache_owner_t *owner, int32_t size, const char *name)
{
    if (owner->data) Sys_Error("Cache_Alloc: allready allocated");
    if (size <= 0) Sys_Error("Cache_Alloc: size %i", size);
    // Adds the header and rounds up to 16: with a 64-byte header, 100 bytes give 179 before
    // masking and 176 after.
    int64_t needed =
        (int64_t(size) + int64_t(sizeof(cache_entry_t)) + CACHE_ALIGN - 1) & ~(CACHE_ALIGN - 1);
    for (;;) {
        cache_entry_t *entry = Cache_TryAlloc(needed, false);
        if (entry) {
            strncpy(entry->name, name, CACHE_NAME_SIZE - 1);
            entry->owner = owner;
            owner->data = entry + 1;
            break;
        }
        if (cache_ring.lru_prev == &cache_ring) Sys_Error("Cache_Alloc: out of memory");
        // Once no entry is left, the next Cache_TryAlloc either fits the block or stops with its
        // own error.
        Cache_FreeEntry(cache_ring.lru_prev);
    }
    return Cache_Lookup(owner);
}

void *Cache_Lookup(cache_owner_t *owner)
{
    if (!owner->data) return nullptr;
    cache_entry_t *entry = Cache_EntryOf(owner);
    Cache_UnlinkLRU(entry);
    Cache_MakeLRU(entry);
    return owner->data;
}

void Cache_Free(cache_owner_t *owner)
{
    if (!owner->data) Sys_Error("Cache_Free: not allocated");
    Cache_FreeEntry(Cache_EntryOf(owner));
}

void Cache_Flush()
{
    while (!Cache_Empty())
        Cache_Free(cache_ring.next->owner);
}

void Cache_MakeRoomLow(const uint8_t *new_low_end)
{
    while (!Cache_Empty() && Cache_Bytes(cache_ring.next) < new_low_end)
        Cache_Move(cache_ring.next);
}

void Cache_MakeRoomHigh(const uint8_t *new_high_end)
{
    // An entry that comes up twice in a row found no room above the lowest
    // entry: it is discarded.
    cache_entry_t *previous = nullptr;
    while (!Cache_Empty()) {
        cache_entry_t *last = cache_ring.prev;
        // Entries do not overlap, so when the last one ends within the limit, the others do too.
        if (Cache_Bytes(last) + last->size <= new_high_end) return;
        if (last == previous) {
            Cache_FreeEntry(last);
        } else {
            Cache_Move(last);
            previous = last;
        }
    }
}
