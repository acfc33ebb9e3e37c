#include "support/core_fixture.h"

#include <vector>

#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "host/module_resets.h"

void Test_StartCore(int memory_size)
{
    static std::vector<unsigned char> block;
    // Every module back to its start-up state; the file system first closes
    // the archives it keeps in the block about to be reused.
    SV_ResetModules();
    if (int(block.size()) < memory_size) block.assign(size_t(memory_size), 0);
    Memory_Init(block.data(), memory_size);
    Cbuf_Init();
    Cmd_Init();
}
