// The hunk: a low stack (level data, program, tables) and a high stack
// (temporary file loads) in the one memory block, freed only back to marks.
#pragma once

#include <cstdint>

constexpr uint32_t HUNK_SENTINEL = 0x1DF001ED;
constexpr int32_t HUNK_NAME_SIZE = 8;

// At the start of every hunk block, low or high; the caller gets the bytes after it.
struct hunk_header_t {
    uint32_t sentinel;         // always HUNK_SENTINEL
    int32_t size;              // the whole block, header included
    char name[HUNK_NAME_SIZE]; // cut to 8 characters, not terminated when 8 long
};
static_assert(sizeof(hunk_header_t) == 16);

void Memory_Init(void *base, int32_t size);

void *Hunk_Alloc(int32_t size, const char *name);
void *Hunk_AllocUnnamed(int32_t size);
int32_t Hunk_LowMark();
// The low mark after start-up, which each new level frees back to.
extern int host_hunk_level;
void Hunk_FreeToLowMark(int32_t mark);
void *Hunk_HighAllocName(int32_t size, const char *name);
int32_t Hunk_HighMark();
void Hunk_FreeToHighMark(int32_t mark);
void *Hunk_AllocTemp(int32_t size);
// Bytes between the two hunk ends.
int32_t Hunk_FreeSpace();

// The first free byte above the low stack and the first byte of the high stack
// (the cache lives between them). Neither releases a temporary block.
uint8_t *Hunk_LowEnd();
uint8_t *Hunk_HighEnd();
