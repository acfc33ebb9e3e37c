// Reading client messages and running their movement commands.
#pragma once

#include "console/cvar.h"

struct client_record_t;

// "sv_contact": where players told that their client looks hacked can turn.
extern cvar_t cl_rollspeed, cl_rollangle, sv_spectalk, sv_mapcheck, sv_contact;

// Start-up of the client-message module: registers its variables.
void SV_ClientMessagesInit();

// Reads every message of the accepted datagram in net_packet, the read
// position standing after the channel header.
void SV_ReadClientMessage(client_record_t *client);
