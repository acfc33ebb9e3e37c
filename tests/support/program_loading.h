// Loads a program image made in a test as the level's game program.
#pragma once

#include <cstdint>
#include <vector>

// Copies the bytes onto the hunk, loads them as "progs.dat", allocates the
// edict table and leaves the entity count at the first free slot.
void Test_LoadProgramBytes(const std::vector<uint8_t> &bytes);
