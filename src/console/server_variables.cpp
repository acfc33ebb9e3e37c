/*
 * Defines the server's console variables with their default values and hands them to the console
 * through one table. Definition and registration are separate steps: a variable added here is
 * registered by SV_RegisterServerVariables only if its address is also put in the table. Once
 * registered, a variable can be found by its name, which is how SV_Serverinfo_f passes a new value
 * on to the variable that shares the key's name.
 */
#include "console/server_variables.h"

#include "common/info.h"
#include "sys/print.h"

// The quoted string is the name the console knows, and the second argument is the default, given
// as text even for numbers. Renaming the C++ object alone would not rename the console variable.
cvar_t rcon_password = CVAR("rcon_password", "", 0, 0);
cvar_t password = CVAR("password", "", 0, 0);
cvar_t spectator_password = CVAR("spectator_password", "", 0, 0);
cvar_t sv_mintic = CVAR("sv_mintic", "0.03", 0, 0);
cvar_t sv_maxtic = CVAR("sv_maxtic", "0.1", 0, 0);
cvar_t fraglimit = CVAR("fraglimit", "0", 0, 1);
cvar_t timelimit = CVAR("timelimit", "0", 0, 1);
cvar_t teamplay = CVAR("teamplay", "0", 0, 1);
cvar_t samelevel = CVAR("samelevel", "0", 0, 1);
// Example of a value that can arrive by way of the info string: "serverinfo maxclients 16" stores
// the key, then finds this variable by name and sets it to "16".
cvar_t maxclients = CVAR("maxclients", "8", 0, 1);
cvar_t maxspectators = CVAR("maxspectators", "8", 0, 1);
cvar_t hostname = CVAR("hostname", "unnamed", 0, 1);
cvar_t deathmatch = CVAR("deathmatch", "1", 0, 1);
cvar_t spawn = CVAR("spawn", "0", 0, 1);
cvar_t watervis = CVAR("watervis", "0", 0, 1);
// Unlike CVAR, CVAR_FLAG also takes the address of a flag kept elsewhere, here con_developer_on.
cvar_t developer = CVAR_FLAG("developer", "0", 0, 0, &con_developer_on);
cvar_t timeout = CVAR("timeout", "65", 0, 0);
cvar_t zombietime = CVAR("zombietime", "2", 0, 0);
cvar_t sv_maxvelocity = CVAR("sv_maxvelocity", "2000", 0, 0);
cvar_t sv_gravity = CVAR("sv_gravity", "800", 0, 0);
cvar_t sv_stopspeed = CVAR("sv_stopspeed", "100", 0, 0);
cvar_t sv_maxspeed = CVAR("sv_maxspeed", "320", 0, 0);
cvar_t sv_spectatormaxspeed = CVAR("sv_spectatormaxspeed", "500", 0, 0);
cvar_t sv_accelerate = CVAR("sv_accelerate", "10", 0, 0);
cvar_t sv_airaccelerate = CVAR("sv_airaccelerate", "0.7", 0, 0);
cvar_t sv_wateraccelerate = CVAR("sv_wateraccelerate", "10", 0, 0);
cvar_t sv_friction = CVAR("sv_friction", "4", 0, 0);
cvar_t sv_waterfriction = CVAR("sv_waterfriction", "4", 0, 0);
cvar_t sv_aim = CVAR("sv_aim", "2", 0, 0);
cvar_t filterban = CVAR("filterban", "1", 0, 0);
cvar_t allow_download = CVAR("allow_download", "1", 0, 0);
cvar_t allow_download_skins = CVAR("allow_download_skins", "1", 0, 0);
cvar_t allow_download_models = CVAR("allow_download_models", "1", 0, 0);
cvar_t allow_download_sounds = CVAR("allow_download_sounds", "1", 0, 0);
cvar_t allow_download_maps = CVAR("allow_download_maps", "1", 0, 0);
cvar_t sv_highchars = CVAR_FLAG("sv_highchars", "1", 0, 0, &info_high_chars);
cvar_t sv_phs = CVAR("sv_phs", "1", 0, 0);
cvar_t pausable = CVAR("pausable", "1", 0, 0);
cvar_t sys_nostdout = CVAR_FLAG("sys_nostdout", "0", 0, 0, &sys_nostdout_on);
// Bytes one screenshot upload may bring (4 MiB).
cvar_t sv_upload_limit = CVAR("sv_upload_limit", "4194304", 0, 0);
// Seconds a connection may go without sign-on progress before it is dropped.
cvar_t sv_signon_timeout = CVAR("sv_signon_timeout", "30", 0, 0);

void SV_RegisterServerVariables()
{
    // Order matters in this table, not among the definitions above, which can be moved without
    // changing the order of registration. The variables have static storage, so the pointers
    // passed on stay valid until the process ends.
    static cvar_t *const table[] = {
        &rcon_password,
        &password,
        &spectator_password,
        &sv_mintic,
        &sv_maxtic,
        &fraglimit,
        &timelimit,
        &teamplay,
        &samelevel,
        &maxclients,
        &maxspectators,
        &hostname,
        &deathmatch,
        &spawn,
        &watervis,
        &developer,
        &timeout,
        &zombietime,
        &sv_maxvelocity,
        &sv_gravity,
        &sv_stopspeed,
        &sv_maxspeed,
        &sv_spectatormaxspeed,
        &sv_accelerate,
        &sv_airaccelerate,
        &sv_wateraccelerate,
        &sv_friction,
        &sv_waterfriction,
        &sv_aim,
        &filterban,
        &allow_download,
        &allow_download_skins,
        &allow_download_models,
        &allow_download_sounds,
        &allow_download_maps,
        &sv_highchars,
        &sv_phs,
        &pausable,
        &sv_upload_limit,
        &sv_signon_timeout,
    };
    for (cvar_t *variable : table)
        Cvar_RegisterVariable(variable);
}
