/*
 * Puts a program image on the hunk, loads it and prepares the edict table.
 */
#include "support/program_loading.h"

#include <cstring>

#include "common/hunk.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "progs/progs.h"

void Test_LoadProgramBytes(const std::vector<uint8_t> &bytes)
{
    // The extra byte is not counted in the length given to the loader.
    auto *file = static_cast<uint8_t *>(Hunk_Alloc(int32_t(bytes.size()) + 1, "progs"));
    std::memcpy(file, bytes.data(), bytes.size());
    PR_LoadProgsFromMemory("progs.dat", file, int32_t(bytes.size()));
    ED_AllocTable();
    sv.num_edicts = FIRST_FREE_EDICT;
}
