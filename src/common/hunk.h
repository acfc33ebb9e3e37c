// The hunk: a low stack (level data, program, tables) and a high stack
// (temporary file loads) in the one memory block, freed only back to marks.
#pragma once

#include <cstdint>

void Memory_Init(void *base, int32_t size);

void *Hunk_Alloc(int32_t size, const char *name);
void *Hunk_AllocUnnamed(int32_t size);
int32_t Hunk_LowMark();
void Hunk_FreeToLowMark(int32_t mark);
void *Hunk_HighAllocName(int32_t size, const char *name);
int32_t Hunk_HighMark();
void Hunk_FreeToHighMark(int32_t mark);
void *Hunk_AllocTemp(int32_t size);
// Bytes between the two hunk ends.
int32_t Hunk_FreeSpace();
