/*
 * Holds the console variables of the message and movement code with their default values;
 * SV_ViewRoll reads the two roll settings, and the end check prints sv_contact.
 */
#include "clients/client_messages.h"

cvar_t cl_rollspeed = CVAR("cl_rollspeed", "200", 0, 0);
cvar_t cl_rollangle = CVAR("cl_rollangle", "2.0", 0, 0);
cvar_t sv_spectalk = CVAR("sv_spectalk", "1", 0, 0);
cvar_t sv_mapcheck = CVAR("sv_mapcheck", "1", 0, 0);
cvar_t sv_contact = CVAR("sv_contact", "the operator of this server", 0, 0);

void SV_ClientMessagesInit()
{
    Cvar_RegisterVariable(&cl_rollspeed);
    Cvar_RegisterVariable(&cl_rollangle);
    Cvar_RegisterVariable(&sv_spectalk);
    Cvar_RegisterVariable(&sv_mapcheck);
    Cvar_RegisterVariable(&sv_contact);
}
