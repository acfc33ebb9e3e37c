// The zone: a small heap of individually freed blocks, carved out of the hunk.
#pragma once

#include <cstdint>

void *Z_Malloc(int32_t size);
void *Z_TagMalloc(int32_t size, int32_t tag);
void Z_Free(void *pointer);
void Z_CheckHeap();
