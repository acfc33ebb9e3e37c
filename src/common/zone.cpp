#include "common/zone.h"

#include <cstring>

#include "sys/error.h"

namespace
{

constexpr int64_t ZONE_ALIGN = 8;
constexpr int64_t ZONE_GUARD_BYTES = 4;

// The region's own header: its size and the list head, a block of size 0 that
// is always in use, so it is never merged or handed out.
struct zone_region_t {
    int32_t size;
    zone_block_t block_list;
    zone_block_t *rover;
};

zone_region_t *zone;

uint8_t *Z_Bytes(zone_block_t *block)
{
    return reinterpret_cast<uint8_t *>(block);
}

void Z_WriteGuard(zone_block_t *block)
{
    int32_t id = ZONE_ID;
    memcpy(Z_Bytes(block) + block->size - ZONE_GUARD_BYTES, &id, sizeof(id));
}

// Size arithmetic in 64 bits: a negative or huge request simply fits nowhere.
int64_t Z_BlockBytes(int32_t size)
{
    int64_t bytes = int64_t(size) + int64_t(sizeof(zone_block_t)) + ZONE_GUARD_BYTES;
    return (bytes + ZONE_ALIGN - 1) & ~(ZONE_ALIGN - 1);
}

// First fit, once around the ring from the rover.
zone_block_t *Z_FindFree(int64_t needed)
{
    zone_block_t *block = zone->rover;
    do {
        if (block->tag == 0 && block->size >= needed) return block;
        block = block->next;
    } while (block != zone->rover);
    return nullptr;
}

void Z_Split(zone_block_t *block, int32_t needed)
{
    zone_block_t *rest = reinterpret_cast<zone_block_t *>(Z_Bytes(block) + needed);
    rest->size = block->size - needed;
    rest->tag = 0;
    rest->id = ZONE_ID;
    rest->reserved = 0;
    rest->prev = block;
    rest->next = block->next;
    rest->next->prev = rest;
    block->next = rest;
    block->size = needed;
}

// Absorbs the block after `into` (both free).
void Z_MergeNext(zone_block_t *into)
{
    zone_block_t *absorbed = into->next;
    into->size += absorbed->size;
    into->next = absorbed->next;
    into->next->prev = into;
    if (zone->rover == absorbed) zone->rover = into;
}

// Address checks in integers: a wild pointer must not be moved or compared as a pointer.
bool Z_InsideBlocks(uintptr_t address)
{
    uintptr_t first = reinterpret_cast<uintptr_t>(zone + 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(zone) + uintptr_t(zone->size);
    return address >= first && address < end;
}

} // namespace

int32_t Z_MinimumSize()
{
    return int32_t(sizeof(zone_region_t) + Z_BlockBytes(0));
}

void Z_Init(void *base, int32_t size)
{
    // A zone too small for its own header and one block would be written past its end.
    if (size < Z_MinimumSize()) Sys_Error("Z_Init: a zone of %i bytes is too small", size);
    zone = static_cast<zone_region_t *>(base);
    zone->size = size;
    zone_block_t *block = reinterpret_cast<zone_block_t *>(zone + 1);
    zone->block_list.next = zone->block_list.prev = block;
    zone->block_list.tag = 1;
    zone->block_list.id = 0;
    zone->block_list.size = 0;
    zone->block_list.reserved = 0;
    zone->rover = block;
    // Whole 8-byte units only, so that every block header stays aligned.
    block->size = int32_t((size - int64_t(sizeof(zone_region_t))) & ~(ZONE_ALIGN - 1));
    block->tag = 0;
    block->id = ZONE_ID;
    block->reserved = 0;
    block->next = block->prev = &zone->block_list;
}

void *Z_Malloc(int32_t size)
{
    Z_CheckHeap();
    void *data = Z_TagMalloc(size, 1);
    if (!data) Sys_Error("Z_Malloc: failed on allocation of %i bytes", size);
    memset(data, 0, size_t(size));
    return data;
}

void *Z_TagMalloc(int32_t size, int32_t tag)
{
    if (tag == 0) Sys_Error("Z_TagMalloc: tried to use a 0 tag");
    if (size < 0) return nullptr;
    int64_t needed = Z_BlockBytes(size);
    zone_block_t *block = Z_FindFree(needed);
    if (!block) return nullptr;
    if (block->size - needed > ZONE_MIN_FRAGMENT) Z_Split(block, int32_t(needed));
    block->tag = tag;
    zone->rover = block->next;
    block->id = ZONE_ID;
    Z_WriteGuard(block);
    return block + 1;
}

void Z_Free(void *pointer)
{
    if (!pointer) Sys_Error("Z_Free: NULL pointer");
    // A pointer that cannot be a block's data is refused before its header is read.
    uintptr_t data = reinterpret_cast<uintptr_t>(pointer);
    if (data < sizeof(zone_block_t) || !Z_InsideBlocks(data - sizeof(zone_block_t)) ||
        !Z_InsideBlocks(data - 1) || data % ZONE_ALIGN != 0)
        Sys_Error("Z_Free: freed a pointer without ZONEID");
    zone_block_t *block = static_cast<zone_block_t *>(pointer) - 1;
    if (block->id != ZONE_ID) Sys_Error("Z_Free: freed a pointer without ZONEID");
    if (block->tag == 0) Sys_Error("Z_Free: freed a freed pointer");

    block->tag = 0;
    zone_block_t *prev = block->prev;
    if (prev->tag == 0) {
        Z_MergeNext(prev);
        block = prev;
    }
    if (block->next->tag == 0) Z_MergeNext(block);
}

void Z_CheckHeap()
{
    for (zone_block_t *block = zone->block_list.next;; block = block->next) {
        zone_block_t *next = block->next;
        if (next == &zone->block_list) break;
        // Addresses must rise inside the zone, so a damaged ring cannot be walked forever.
        uintptr_t at = reinterpret_cast<uintptr_t>(block);
        uintptr_t next_at = reinterpret_cast<uintptr_t>(next);
        if (block->size <= 0 || at + uintptr_t(block->size) != next_at || !Z_InsideBlocks(next_at))
            Sys_Error("Z_CheckHeap: block size does not touch the next block\n");
        if (next->prev != block)
            Sys_Error("Z_CheckHeap: next block doesn't have proper back link\n");
        if (block->tag == 0 && next->tag == 0)
            Sys_Error("Z_CheckHeap: two consecutive free blocks\n");
    }
}
