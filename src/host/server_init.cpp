/*
 * Brings the server up in one fixed order and registers the steps that run when it goes down.
 * SV_Init puts the exit hooks in place first, then sets up memory, the console, files, progs and
 * the network. The configuration and the command line's commands run last, and if they leave no
 * level running, it starts one itself.
 */
#include <cstring>

#include "clients/client_messages.h"
#include "clients/server_static.h"
#include "common/args.h"
#include "common/byte_order.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "common/info.h"
#include "common/parse.h"
#include "common/version.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console/operator_commands.h"
#include "console/server_variables.h"
#include "console/text_log.h"
#include "host/host.h"
#include "host/service_notify.h"
#include "net/ip_filter.h"
#include "net/master_servers.h"
#include "net/request_budgets.h"
#include "net/udp_transport.h"
#include "net/verification.h"
#include "progs/builtins.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "sys/clock.h"
#include "sys/error.h"
#include "sys/parameters.h"
#include "sys/print.h"
#include "sys/shutdown.h"
#include "world/model.h"
#include "world/player_move.h"

// Names of the inline models "*0" to "*255", used by level spawning.
char sv_inline_model_names[256][5];

namespace
{

void SV_InitServer()
{
    SV_InitOperatorCommands();
    SV_ClientMessagesInit();
    Verify_Init();
    SV_RegisterServerVariables();
    SV_RegisterBudgetVariables();
    Sender_Init();
    SV_InitFilterCommands();

    // The longest name, "*255", has four characters and with its terminator fills the five bytes
    // exactly.
    for (int i = 0; i < 256; i++)
        snprintf(sv_inline_model_names[i], 5, "*%i", i);

    Info_SetStarValue(server_static.info, "*VLR", "1", MAX_SERVERINFO_STRING);
    Info_SetStarValue(server_static.info, "*version", va("%4.2f", SERVER_VERSION),
                      MAX_SERVERINFO_STRING);

    server_static.log_time = realtime;
    server_static.log_sequence = 1;
    for (int i = 0; i < 2; i++)
        SZ_Init(&server_static.log[i], server_static.log_buffers[i], FRAG_LOG_BUFFER_SIZE, true);
}

void SV_PrintBanner()
{
    Con_Print("Exe: %s %s\n", SV_BuildTime(), SV_BuildDate());
    Con_Print("%4.1f megabyte heap\n", host_parameters.memory_size / (1024 * 1024.0));
    Con_Print("\nServer Version %4.2f (Build %04d)\n\n", SERVER_VERSION, SV_BuildNumber());
    Con_Print("======== Korvath Initialized ========\n");
}

// The "+" commands of the command line, as "stuffcmds" collects them.
void SV_InsertCommandLineCommands()
{
    Cmd_ExecuteLine("stuffcmds");
}

// The final message takes the text of the exit; the other steps need none.
void SV_ServiceStopping(const char *)
{
    SV_NotifyStopping();
}

void SV_MasterFarewell(const char *)
{
    SV_MasterShutdown();
}

void SV_CloseLogs(const char *)
{
    SV_CloseLogFiles();
}

void SV_StopNetwork(const char *)
{
    NET_Shutdown();
}

} // namespace

void SV_RegisterShutdownHooks()
{
    // Emptying the list first keeps a repeated call from adding each hook twice.
    Sys_ResetShutdownHooks();
    // The order is that of SV_Error and SV_Shutdown: the final message comes first, while the
    // network is still up, and the network is stopped last.
    Sys_AddShutdownHook(SV_BroadcastFinalMessage);
    Sys_AddShutdownHook(SV_ServiceStopping);
    Sys_AddShutdownHook(SV_MasterFarewell);
    // Every exit closes the logs, a bare Sys_Error too.
    Sys_AddShutdownHook(SV_CloseLogs, true);
    Sys_AddShutdownHook(SV_StopNetwork);
}

void SV_Init(host_parameters_t *parameters)
{
    // Done before any step that can fail, so that even a failed memory check finds the hooks in
    // place.
    SV_RegisterShutdownHooks();
    COM_InitArgs(parameters->argc, parameters->argv);

    // "-minmemory" never grants more than the block really allocated; a
    // smaller block is then refused by the size check below.
    if (COM_CheckParm("-minmemory") && parameters->memory_size > MIN_MEMORY)
        parameters->memory_size = MIN_MEMORY;
    // Copied after the cut above, so host_parameters holds the lowered size; the caller's
    // structure is changed too.
    host_parameters = *parameters;
    if (host_parameters.memory_size < MIN_MEMORY)
        SV_Error("Only %4.1f megs of memory reported, can't execute game",
                 host_parameters.memory_size / (float)(1024 * 1024));

    Memory_Init(host_parameters.memory_base, host_parameters.memory_size);
    Cbuf_Init();
    Cmd_Init();

    ByteOrder_Init();
    COM_InitFileSystem();

    PR_Init();
    PR_InitBuiltins();
    Mod_Init();

    SV_InitNetwork();
    SV_InitServer();
    Cvar_RegisterVariable(&sys_nostdout);

    PM_SetupBoxHull();

    // The mark is taken after the start-up allocations above, so that they lie below
    // host_hunk_level.
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunk_level = Hunk_LowMark();

    // Only queued here; it runs in Cbuf_Execute below, after host_initialized is set.
    Cbuf_InsertText("exec server.cfg\n");
    host_initialized = true;

    SV_PrintBanner();
    SV_InsertCommandLineCommands();
    Cbuf_Execute();

    // Neither the configuration nor the command line started a level, so "start" is tried. The
    // command runs at once, which is why the state can be tested again on the next line.
    if (sv.state == ss_dead) {
        Cmd_ExecuteLine("map start");
        if (sv.state == ss_dead) SV_Error("Couldn't spawn a server");
    }
}
