// What only one client is told about itself: the packets it was not sent, the
// damage it took, forced view angles, and its statistics.
#include <cstdint>

#include "clients/back_buffers.h"
#include "clients/client_record.h"
#include "common/wire.h"
#include "clients/server_static.h"
#include "progs/edict.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/client_frame_messages.h"
#include "send/message_codes.h"

namespace
{

// Tells one client about its own state in two ways. SV_WriteClientdataToMessage puts one-time
// events into the caller's message and clears each source once written, so none is repeated.
// SV_UpdateClientStats has SV_ComputeStats build a full set of statistics, compares it with the
// values last sent and queues the differences on the reliable stream. Events come from the
// client's own entity, while statistics may come from a tracked player.
enum stat_index_t {
    STAT_HEALTH = 0,
    STAT_WEAPON = 2,
    STAT_AMMO = 3,
    STAT_ARMOR = 4,
    STAT_SHELLS = 6, // .. 9: ammo_1 .. ammo_4
    STAT_ACTIVE_WEAPON = 10,
    STAT_ITEMS = 15,
    STAT_VIEW_HEIGHT = 16,
    STAT_FLYMODE = 17,
};
// Puts the low four bits of serverflags into bits 28 to 31 of the items statistic.
constexpr int SERVERFLAGS_SHIFT = 28;
// Code, index and a one-byte value; the long form carries four value bytes instead.
constexpr int STAT_MESSAGE_SIZE = 3;
constexpr int STAT_LONG_MESSAGE_SIZE = 6;

int Truncated(edict_t *e, int slot)
{
    return PR_FloatToInt(ED_Float(e, slot));
}

// A reference that names no record of the table (a program fault) reads as the world.
edict_t *EntityOfRef(int32_t ref)
{
    // References are multiples of the record size: with size 400, 800 is record 2 and 801 is
    // refused. The size is tested first because the remainder would otherwise divide by zero.
    if (pr_edict_size <= 0 || ref < 0 || ref % pr_edict_size != 0 ||
        ref / pr_edict_size >= sv.max_edicts)
        return EDICT_NUM(0);
    return EDICT_FROM_REF(ref);
}

// The entity whose statistics the client sees: its own, or the tracked player's.
edict_t *SV_ViewedEntity(const client_record_t *client)
{
    if (client->spectator && client->spec_track > 0 && client->spec_track <= MAX_CLIENTS)
        return EDICT_NUM(client->spec_track);
    return client->edict;
}

void SV_ComputeStats(const client_record_t *client, int32_t stats[MAX_CL_STATS])
{
    edict_t *e = SV_ViewedEntity(client);
    for (int i = 0; i < MAX_CL_STATS; i++)
        stats[i] = 0;
    stats[STAT_HEALTH] = Truncated(e, FIELD_HEALTH);
    // The look-up that returns null is used so that a bad string number does not stop the program
    // here.
    stats[STAT_WEAPON] = SV_ModelIndex(PR_StringAtOrNull(ED_Int(e, FIELD_WEAPON_MODEL)));
    stats[STAT_AMMO] = Truncated(e, FIELD_CURRENT_AMMO);
    stats[STAT_ARMOR] = Truncated(e, FIELD_ARMOR_VALUE);
    // Relies on the four ammo fields lying in consecutive slots.
    for (int k = 0; k < 4; k++)
        stats[STAT_SHELLS + k] = Truncated(e, FIELD_AMMO_1 + k);
    // For a spectator this statistic keeps the 0 set above.
    if (!client->spectator) stats[STAT_ACTIVE_WEAPON] = Truncated(e, FIELD_WEAPON);
    uint32_t serverflags = uint32_t(PR_FloatToInt(PR_GlobalFloat(GLOBAL_SERVERFLAGS)));
    // Shifted as unsigned, since flag 8 reaches the sign bit; the statistic then turns negative
    // and takes the long message.
    stats[STAT_ITEMS] =
        int32_t(uint32_t(Truncated(e, FIELD_ITEMS)) | (serverflags << SERVERFLAGS_SHIFT));
    stats[STAT_VIEW_HEIGHT] = PR_FloatToInt(ED_Vector(e, FIELD_VIEW_OFFSET)[2]);
    stats[STAT_FLYMODE] = ED_Float(e, FIELD_MOVE_TYPE) == MOVETYPE_FLY ? 1 : 0;
}

void SV_WriteDamage(edict_t *e, msgbuf_t *msg)
{
    edict_t *source = EntityOfRef(ED_Int(e, FIELD_DAMAGE_INFLICTOR));
    MSG_WriteByte(msg, server_damage);
    MSG_WriteByte(msg, Truncated(e, FIELD_DAMAGE_SAVED));
    MSG_WriteByte(msg, Truncated(e, FIELD_DAMAGE_TAKEN));
    for (int k = 0; k < 3; k++) {
        // The middle of the bounding box, not the bare origin: origin 100, mins -16 and maxs 32
        // give 108.
        float centre = ED_Vector(source, FIELD_ORIGIN)[k] +
                       0.5f * (ED_Vector(source, FIELD_MINS)[k] + ED_Vector(source, FIELD_MAXS)[k]);
        MSG_WriteCoord(msg, centre);
    }
    // Without this reset the caller would send the same damage again in the next packet.
    ED_Float(e, FIELD_DAMAGE_TAKEN) = 0;
    ED_Float(e, FIELD_DAMAGE_SAVED) = 0;
}

} // namespace

void SV_WriteClientdataToMessage(client_record_t *client, msgbuf_t *msg)
{
    edict_t *e = client->edict;
    if (client->choke_count) {
        MSG_WriteByte(msg, server_choke_count);
        MSG_WriteByte(msg, client->choke_count);
        client->choke_count = 0;
    }
    if (ED_Float(e, FIELD_DAMAGE_TAKEN) != 0 || ED_Float(e, FIELD_DAMAGE_SAVED) != 0)
        SV_WriteDamage(e, msg);
    if (ED_Float(e, FIELD_FIX_ANGLE) != 0) {
        MSG_WriteByte(msg, server_set_view_angles);
        for (int k = 0; k < 3; k++)
            MSG_WriteAngle(msg, ED_Vector(e, FIELD_ANGLES)[k]);
        ED_Float(e, FIELD_FIX_ANGLE) = 0;
    }
}

// SV_SendClientDatagram calls this only when the channel can take reliable data, so changes made
// in between collapse into the latest value.
void SV_UpdateClientStats(client_record_t *client)
{
    int32_t stats[MAX_CL_STATS];
    SV_ComputeStats(client, stats);
    for (int i = 0; i < MAX_CL_STATS; i++) {
        if (stats[i] == client->stats[i]) continue;
        client->stats[i] = stats[i];
        // A value of 100 fits the short message; 256 or -1 needs the long one.
        if (stats[i] >= 0 && stats[i] <= 255) {
            SV_ReliableBegin(client, server_stat, STAT_MESSAGE_SIZE);
            SV_ReliableWriteByte(client, i);
            SV_ReliableWriteByte(client, stats[i]);
        } else {
            SV_ReliableBegin(client, server_stat_long, STAT_LONG_MESSAGE_SIZE);
            SV_ReliableWriteByte(client, i);
            SV_ReliableWriteLong(client, stats[i]);
        }
    }
}
