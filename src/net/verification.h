// Client verification: the challenge handshake that admits only verified clients.
#pragma once

#include "console/cvar.h"

extern cvar_t vlr_reject;

void Verify_Init();
