#include "console/operator_commands.h"

#include "common/args.h"
#include "common/info.h"
#include "console/command_table.h"
#include "host/host.h"
#include "host/server_static.h"
#include "net/master_servers.h"
#include "progs/level_spawn.h"

bool cheats_allowed;

namespace {

void SV_Quit_f() { SV_Quit(); }

} // namespace

void SV_InitOperatorCommands()
{
    cheats_allowed = COM_CheckParm("-cheats") != 0;
    if (cheats_allowed) Info_SetStarValue(server_static.info, "*cheats", "ON", MAX_SERVERINFO_STRING);

    // The rest of the operator's command set joins this table in its order
    // ("logfile" first, "floodprotmsg" last) as the commands are written.
    Cmd_AddCommand("quit", SV_Quit_f);
    Cmd_AddCommand("map", SV_Map_f);
    Cmd_AddCommand("setmaster", SV_SetMaster_f);
    Cmd_AddCommand("heartbeat", SV_Heartbeat_f);

    cl_warncmd.value = 1;
}
