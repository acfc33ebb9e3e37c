#include "support/core_fixture.h"

#include <vector>

#include "common/file_system.h"
#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "host/host.h"
#include "net/challenges.h"
#include "net/request_budgets.h"
#include "sys/parameters.h"

void Test_StartCore(int memory_size)
{
    static std::vector<unsigned char> block;
    // The search path lives in the block: close its archives before the block is reused.
    COM_ShutdownFileSystem();
    if (int(block.size()) < memory_size) block.assign(size_t(memory_size), 0);
    host_initialized = false;
    Cvar_Reset();
    Cmd_Reset();
    SV_ResetBudgets();
    SV_ResetChallengeKey();
    Memory_Init(block.data(), memory_size);
    Cbuf_Init();
    Cmd_Init();
    SV_RegisterShutdownHooks();
}
