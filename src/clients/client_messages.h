// Reading client messages and running their movement commands.
#pragma once

#include "console/cvar.h"

extern cvar_t cl_rollspeed, cl_rollangle, sv_spectalk, sv_mapcheck;

// Start-up of the client-message module: registers its variables.
void SV_ClientMessagesInit();
