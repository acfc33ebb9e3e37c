// The player updates of one client's packet: every spawned player the client
// can see, its own slot and the player it tracks as a spectator.
#include <cstdint>

#include "clients/client_record.h"
#include "common/wire.h"
#include "clients/server_static.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/entity_encoding.h"
#include "send/entity_visibility.h"
#include "send/message_codes.h"

namespace
{

constexpr float STANDING_MINS_Z = -24; // a player box's bottom; anything else is a gib
constexpr int PI_VELOCITY = PI_VELOCITY_X | PI_VELOCITY_Y | PI_VELOCITY_Z;

int SV_PlayerBits(const client_record_t &player, edict_t *e, bool is_viewer, bool tracked)
{
    int bits = PI_MSEC | PI_COMMAND;
    if (ED_Float(e, FIELD_MODEL_INDEX) != float(sv_player_model)) bits |= PI_MODEL;
    for (int k = 0; k < 3; k++)
        if (ED_Vector(e, FIELD_VELOCITY)[k] != 0) bits |= PI_VELOCITY_X << k;
    if (ED_Float(e, FIELD_EFFECTS) != 0) bits |= PI_EFFECTS;
    if (ED_Float(e, FIELD_SKIN) != 0) bits |= PI_SKIN;
    if (ED_Float(e, FIELD_HEALTH) <= 0) bits |= PI_DEAD;
    if (ED_Vector(e, FIELD_MINS)[2] != STANDING_MINS_Z) bits |= PI_GIB;

    bool has_weapon_frame = ED_Float(e, FIELD_WEAPON_FRAME) != 0;
    if (player.spectator) {
        bits &= PI_VELOCITY;
    } else if (is_viewer) {
        bits &= ~(PI_MSEC | PI_COMMAND);
        if (has_weapon_frame) bits |= PI_WEAPON_FRAME;
    }
    if (tracked && has_weapon_frame) bits |= PI_WEAPON_FRAME;
    return bits;
}

// Milliseconds since the player's last command, held to a byte. A command
// time ahead of the level's (left from an earlier level) counts as 0.
int SV_CommandAge(const client_record_t &player)
{
    double msec = (sv.time - player.local_time) * 1000.0;
    if (!(msec < 255)) return 255;
    return msec > 0 ? int(msec) : 0;
}

// The last command as others see it: a dead player does not look around, and
// nobody sees another's buttons or impulse.
void SV_WritePlayerCommand(const client_record_t &player, edict_t *e, msgbuf_t *msg)
{
    move_command_t command = player.last_move;
    if (ED_Float(e, FIELD_HEALTH) <= 0) {
        command.angles[PITCH] = 0;
        command.angles[YAW] = ED_Vector(e, FIELD_ANGLES)[YAW];
        command.angles[ROLL] = 0;
    }
    command.buttons = 0;
    command.impulse = 0;
    static const move_command_t nothing{};
    MSG_WriteDeltaMove(msg, &nothing, &command);
}

void SV_WritePlayerInfo(int slot, const client_record_t &player, edict_t *e, int bits,
                        msgbuf_t *msg)
{
    MSG_WriteByte(msg, server_player_info);
    MSG_WriteByte(msg, slot);
    MSG_WriteShort(msg, bits);
    for (int k = 0; k < 3; k++)
        MSG_WriteCoord(msg, ED_Vector(e, FIELD_ORIGIN)[k]);
    MSG_WriteByte(msg, PR_FloatToInt(ED_Float(e, FIELD_FRAME)));

    if (bits & PI_MSEC) MSG_WriteByte(msg, SV_CommandAge(player));
    if (bits & PI_COMMAND) SV_WritePlayerCommand(player, e, msg);
    for (int k = 0; k < 3; k++)
        if (bits & (PI_VELOCITY_X << k))
            MSG_WriteShort(msg, PR_FloatToInt(ED_Vector(e, FIELD_VELOCITY)[k]));
    if (bits & PI_MODEL) MSG_WriteByte(msg, PR_FloatToInt(ED_Float(e, FIELD_MODEL_INDEX)));
    if (bits & PI_SKIN) MSG_WriteByte(msg, PR_FloatToInt(ED_Float(e, FIELD_SKIN)));
    if (bits & PI_EFFECTS) MSG_WriteByte(msg, PR_FloatToInt(ED_Float(e, FIELD_EFFECTS)));
    if (bits & PI_WEAPON_FRAME) MSG_WriteByte(msg, PR_FloatToInt(ED_Float(e, FIELD_WEAPON_FRAME)));
}

} // namespace

void SV_WritePlayersToClient(client_record_t *client, edict_t *viewer, const uint8_t *row,
                             msgbuf_t *msg)
{
    for (int slot = 0; slot < MAX_CLIENTS; slot++) {
        const client_record_t &player = server_static.clients[slot];
        edict_t *e = player.edict;
        if (player.state != CLIENT_SPAWNED || !e) continue;
        bool is_viewer = e == viewer;
        bool tracked = client->spec_track == slot + 1;
        if (!is_viewer && !tracked && (player.spectator || !SV_EntityInRow(e, row))) continue;
        int bits = SV_PlayerBits(player, e, is_viewer, tracked);
        SV_WritePlayerInfo(slot, player, e, bits, msg);
    }
}
