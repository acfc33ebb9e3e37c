// What a client sees in its packet: the player updates, the entity list
// delta-coded against a frame the client acknowledged or the baselines, and
// the nails in their packed form.
#pragma once

#include <cstdint>

#include "common/msgbuf.h"
#include "send/entity_snapshot.h"

struct client_record_t;
struct edict_t;

// Precache indexes of "progs/spike.mdl", "progs/s_spike.mdl" and
// "progs/player.mdl", -1 when the level has not precached them.
extern int sv_nail_model;
extern int sv_super_nail_model;
extern int sv_player_model;

// At every level spawn, after the entities have been spawned; also finds the
// slots of the program's optional entity fields "alpha" and "fullbright", and
// forgets which entities the last level named as numbered past the wire.
void SV_FindModelNumbers();

// The player infos, the packet entities and the nails for this client.
void SV_WriteEntitiesToClient(client_record_t *client, msgbuf_t *msg);
void SV_WritePlayersToClient(client_record_t *client, edict_t *viewer, const uint8_t *row,
                             msgbuf_t *msg);
// The entity list `to` against the client's delta base; byte 47 without one.
void SV_EmitPacketEntities(client_record_t *client, const packet_entities_t *to, msgbuf_t *msg);
void SV_WriteDelta(const entity_snapshot_t *from, const entity_snapshot_t *to, msgbuf_t *msg);

// Takes a nail projectile into this pass's list (the 33rd and later are taken
// and not sent); false for any other entity.
bool SV_AddNailUpdate(edict_t *e);
void SV_EmitNailUpdate(msgbuf_t *msg);
// Empties the nail list (the start of each entity pass).
void SV_ClearNailUpdates();
// The six packed bytes of one nail.
void SV_PackNail(const float *origin, const float *angles, uint8_t out[NAIL_BYTES]);
