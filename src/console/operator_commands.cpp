/*
 * Prepares the operator's side of the console at start-up: it reads the cheat switch, puts the
 * localinfo and the flood settings into their starting state, then binds each command name to its
 * handler. Nearly all handlers live beside the state they work on, so this code mostly ties names
 * to functions. The cheat switch outlasts the set-up, because the cheat commands test it on every
 * call.
 */
#include "console/operator_commands.h"

#include "clients/server_static.h"
#include "common/args.h"
#include "common/event_log.h"
#include "common/info.h"
#include "console/client_list_commands.h"
#include "console/command_table.h"
#include "console/flood_settings.h"
#include "console/frag_log.h"
#include "console/info_commands.h"
#include "console/player_commands.h"
#include "console/text_log.h"
#include "net/master_servers.h"
#include "progs/level_spawn.h"
#include "sys/shutdown.h"

bool cheats_allowed;

namespace
{

void SV_Quit_f()
{
    SV_Quit();
}

} // namespace

void SV_InitOperatorCommands()
{
    cheats_allowed = COM_CheckParm("-cheats") != 0;
    // The mark is a star key: SV_Serverinfo_f refuses keys that begin with '*', so "serverinfo
    // *cheats OFF" cannot change it.
    if (cheats_allowed)
        Info_SetStarValue(server_static.info, "*cheats", "ON", MAX_SERVERINFO_STRING);
    // Runs before "localinfo" is added, so that its handler starts from an emptied string.
    SV_InitLocalinfo();
    SV_ResetFloodSettings();

    // The operator's command set in the order of its table.
    Cmd_AddCommand("logfile", SV_Logfile_f);
    Cmd_AddCommand("fraglogfile", SV_Fraglogfile_f);
    Cmd_AddCommand("snap", SV_Snap_Operator_f);
    Cmd_AddCommand("snapall", SV_SnapAll_f);
    Cmd_AddCommand("kick", SV_Kick_f);
    Cmd_AddCommand("status", SV_Status_f);
    Cmd_AddCommand("map", SV_Map_f);
    Cmd_AddCommand("setmaster", SV_SetMaster_f);
    Cmd_AddCommand("say", SV_ConSay_f);
    Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
    Cmd_AddCommand("quit", SV_Quit_f);
    Cmd_AddCommand("fly", SV_Fly_f);
    Cmd_AddCommand("god", SV_God_f);
    Cmd_AddCommand("give", SV_Give_f);
    Cmd_AddCommand("noclip", SV_Noclip_f);
    Cmd_AddCommand("serverinfo", SV_Serverinfo_f);
    Cmd_AddCommand("localinfo", SV_Localinfo_f);
    Cmd_AddCommand("user", SV_User_f);
    Cmd_AddCommand("gamedir", SV_Gamedir_f);
    Cmd_AddCommand("sv_gamedir", SV_SvGamedir_f);
    Cmd_AddCommand("floodprot", SV_Floodprot_f);
    Cmd_AddCommand("floodprotmsg", SV_Floodprotmsg_f);
    Cmd_AddCommand("eventlog", SV_Eventlog_f);

    cl_warncmd.value = 1;
}
