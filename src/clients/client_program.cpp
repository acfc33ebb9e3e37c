/*
 * Links client slots to the game program through its globals: self and time are set just before a
 * call, and the spawn parameters are copied as one run of consecutive globals starting at the
 * first.
 */
#include "clients/client_program.h"

#include "clients/client_record.h"
#include "progs/level_state.h"
#include "progs/progs.h"

void SV_RunEntityFunction(int32_t function, edict_t *entity, bool set_time)
{
    if (set_time) PR_GlobalFloat(GLOBAL_TIME) = float(sv.time);
    PR_GlobalInt(GLOBAL_SELF) = REF_FROM_EDICT(entity);
    PR_ExecuteProgram(function);
}

void SV_SaveSpawnParmsOf(client_record_t *client)
{
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        client->spawn_parms[i] = PR_GlobalFloat(GLOBAL_SPAWN_PARM_1 + i);
}

void SV_LoadSpawnParmsOf(const client_record_t *client)
{
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        PR_GlobalFloat(GLOBAL_SPAWN_PARM_1 + i) = client->spawn_parms[i];
}
