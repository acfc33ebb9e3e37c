// The zone: a small heap of individually freed blocks, carved out of the hunk.
#pragma once

#include <cstdint>

constexpr int32_t ZONE_ID = 0x1D4A11;
constexpr int32_t ZONE_DEFAULT_SIZE = 128 * 1024;
// A free block is split only when more than this is left over.
constexpr int32_t ZONE_MIN_FRAGMENT = 64;

// At the start of every zone block. With 8-byte pointers and their alignment
// this record is 40 bytes here (24 on a 32-bit build).
struct zone_block_t {
    int32_t size; // the whole block, header and guard word included
    int32_t tag;  // 0 = free
    int32_t id;   // ZONE_ID
    zone_block_t *next;
    zone_block_t *prev;
    int32_t reserved;
};

// Lays out a zone over base (size bytes): one free block after the zone header.
// A size below Z_MinimumSize() is fatal.
void Z_Init(void *base, int32_t size);
// The smallest region Z_Init accepts: the zone header and one minimal block.
int32_t Z_MinimumSize();

void *Z_Malloc(int32_t size);
void *Z_TagMalloc(int32_t size, int32_t tag);
void Z_Free(void *pointer);
void Z_CheckHeap();
