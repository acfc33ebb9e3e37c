// The server's own console variables, registered by SV_InitServer in table order.
#pragma once

#include "console/cvar.h"

extern cvar_t rcon_password, password, spectator_password;
extern cvar_t sv_mintic, sv_maxtic;
extern cvar_t fraglimit, timelimit, teamplay, samelevel, maxclients, maxspectators, hostname,
    deathmatch, spawn, watervis;
extern cvar_t developer, timeout, zombietime;
extern cvar_t sv_maxvelocity, sv_gravity, sv_stopspeed, sv_maxspeed, sv_spectatormaxspeed,
    sv_accelerate, sv_airaccelerate, sv_wateraccelerate, sv_friction, sv_waterfriction;
extern cvar_t sv_aim, filterban;
extern cvar_t allow_download, allow_download_skins, allow_download_models, allow_download_sounds,
    allow_download_maps;
extern cvar_t sv_highchars, sv_phs, pausable;
extern cvar_t sys_nostdout;
extern cvar_t sv_upload_limit, sv_signon_timeout;

// Registers "rcon_password" through "sv_signon_timeout", in that order.
void SV_RegisterServerVariables();
