#include "console/info_commands.h"

#include <cstring>

#include "clients/server_static.h"
#include "common/file_system.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "progs/builtins.h"
#include "progs/level_state.h"
#include "sys/print.h"

char local_info[MAX_LOCALINFO_STRING];

namespace
{

// The shared shape of "serverinfo" and "localinfo": 1 when argument 1 and 2
// are a key and value that may be set, after printing the listing, the usage
// or the refusal otherwise.
bool SV_InfoCommandArguments(const char *title, const char *info, const char *usage)
{
    if (Cmd_Argc() == 1) {
        Con_Print("%s", title);
        Info_Print(info);
        return false;
    }
    if (Cmd_Argc() != 3) {
        Con_Print("%s", usage);
        return false;
    }
    if (Cmd_Argv(1)[0] == '*') {
        Con_Print("Star variables cannot be changed.\n");
        return false;
    }
    return true;
}

bool IsPathName(const char *name)
{
    return std::strstr(name, "..") || std::strchr(name, '/') || std::strchr(name, '\\') ||
           std::strchr(name, ':');
}

} // namespace

void SV_InitLocalinfo()
{
    local_info[0] = 0;
    pf_local_info = local_info;
}

void SV_Serverinfo_f()
{
    if (!SV_InfoCommandArguments("Server info settings:\n", server_static.info,
                                 "usage: serverinfo [ <key> <value> ]\n"))
        return;
    const char *key = Cmd_Argv(1);
    const char *value = Cmd_Argv(2);
    Info_SetValue(server_static.info, key, value, MAX_SERVERINFO_STRING);
    // A variable of the key's name takes the value without Cvar_Set: the
    // serverinfo is set already and nothing else is announced.
    if (cvar_t *variable = Cvar_Find(key)) Cvar_SetString(variable, value);
    if (sv.state != ss_dead) SV_SendServerinfoChange(key, value);
}

void SV_Localinfo_f()
{
    if (!SV_InfoCommandArguments("Local info settings:\n", local_info,
                                 "usage: localinfo [ <key> <value> ]\n"))
        return;
    Info_SetValue(local_info, Cmd_Argv(1), Cmd_Argv(2), MAX_LOCALINFO_STRING);
}

namespace
{

// The shared shape of "gamedir" and "sv_gamedir": the new name, or null after
// showing the current one, the usage or the refusal of a path.
const char *SV_GamedirArgument(const char *current_label, const char *current, const char *usage,
                               const char *refusal)
{
    if (Cmd_Argc() == 1) {
        Con_Print("%s%s\n", current_label, current);
        return nullptr;
    }
    if (Cmd_Argc() != 2) {
        Con_Print("%s", usage);
        return nullptr;
    }
    const char *name = Cmd_Argv(1);
    if (IsPathName(name)) {
        Con_Print("%s", refusal);
        return nullptr;
    }
    return name;
}

} // namespace

void SV_Gamedir_f()
{
    const char *name =
        SV_GamedirArgument("Current gamedir: ", com_game_path, "Usage: gamedir <newdir>\n",
                           "Gamedir should be a single filename, not a path\n");
    if (!name) return;
    COM_SetGameDirectory(name);
    Info_SetStarValue(server_static.info, "*gamedir", name, MAX_SERVERINFO_STRING);
}

void SV_SvGamedir_f()
{
    const char *name = SV_GamedirArgument(
        "Current *gamedir: ", Info_ValueForKey(server_static.info, "*gamedir"),
        "Usage: sv_gamedir <newgamedir>\n", "*Gamedir should be a single filename, not a path\n");
    if (name) Info_SetStarValue(server_static.info, "*gamedir", name, MAX_SERVERINFO_STRING);
}
