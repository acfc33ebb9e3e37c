// The cache: discardable entries in the free space between the hunk ends.
#pragma once

#include <cstdint>

struct cache_owner_t {
    void *data; // the entry's data, or null when it is not present
};

constexpr int32_t CACHE_NAME_SIZE = 16;

// At the start of every entry; the entry's data follows it.
struct cache_entry_t {
    int32_t size; // the whole entry, header included, a multiple of 16
    cache_owner_t *owner;
    char name[CACHE_NAME_SIZE];         // up to 15 characters and a zero
    cache_entry_t *prev, *next;         // address order
    cache_entry_t *lru_prev, *lru_next; // recent use; the most recent follows the head
};
static_assert(sizeof(cache_entry_t) % 16 == 0);

void Cache_Init();
void *Cache_Alloc(cache_owner_t *owner, int32_t size, const char *name);
void *Cache_Lookup(cache_owner_t *owner);
void Cache_Free(cache_owner_t *owner);
void Cache_Flush();

// Called by the hunk after it has grown: moves (or, when there is no room,
// discards) every entry that now lies below new_low_end / above new_high_end.
void Cache_MakeRoomLow(const uint8_t *new_low_end);
void Cache_MakeRoomHigh(const uint8_t *new_high_end);
