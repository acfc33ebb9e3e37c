// The cache: discardable entries in the free space between the hunk ends.
#pragma once

#include <cstdint>

struct cache_owner_t {
    void *data; // the entry's data, or null when it is not present
};

void Cache_Init();
void *Cache_Alloc(cache_owner_t *owner, int32_t size, const char *name);
void *Cache_Lookup(cache_owner_t *owner);
void Cache_Free(cache_owner_t *owner);
void Cache_Flush();
