// Calls into the game program on behalf of a client's player entity.
#pragma once

#include <cstdint>

struct client_record_t;
struct edict_t;

// Sets the program's `self` to the entity and runs the function. With
// set_time, the program's `time` is set to the level time first.
void SV_RunEntityFunction(int32_t function, edict_t *entity, bool set_time);
// The sixteen spawn-parameter globals into the client's record, and back.
void SV_SaveSpawnParmsOf(client_record_t *client);
void SV_LoadSpawnParmsOf(const client_record_t *client);
