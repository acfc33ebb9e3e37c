// The world part of the server's messages: baselines, static entities,
// player updates, entity lists coded as deltas, and the packed nails.
#include <cstring>

#include "send/entity_snapshot.h"
#include "server_message_reader.h"

namespace
{

constexpr float NAIL_PITCH_SCALE = 360.0f / 16.0f;
constexpr float NAIL_YAW_SCALE = 360.0f / 256.0f;
// The snapshot flag that U_SOLID carries.
constexpr int SNAPSHOT_FLAG_SOLID = 64;
constexpr int NAIL_COORD_OFFSET = 4096;

// Model, frame, colormap, skin, then the origin and angle pairs axis by axis:
// the layout of baselines and static entities.
void ReadEntityState(entity_snapshot_t *state)
{
    state->model_index = MSG_ReadByte();
    state->frame = MSG_ReadByte();
    state->colormap = MSG_ReadByte();
    state->skin = MSG_ReadByte();
    for (int k = 0; k < 3; k++) {
        state->origin[k] = MSG_ReadCoord();
        state->angles[k] = MSG_ReadAngle();
    }
    state->alpha = 1.0f;
}

// The fields of one delta after its word (and second byte) were read.
void ReadDeltaFields(int bits, const entity_snapshot_t &from, entity_snapshot_t *to)
{
    *to = from;
    if (bits & U_MODEL) to->model_index = MSG_ReadByte();
    if (bits & U_FRAME) to->frame = MSG_ReadByte();
    if (bits & U_COLORMAP) to->colormap = MSG_ReadByte();
    if (bits & U_SKIN) to->skin = MSG_ReadByte();
    if (bits & U_EFFECTS) to->effects = MSG_ReadByte();
    if (bits & U_ORIGIN_X) to->origin[0] = MSG_ReadCoord();
    if (bits & U_ANGLE_PITCH) to->angles[0] = MSG_ReadAngle();
    if (bits & U_ORIGIN_Y) to->origin[1] = MSG_ReadCoord();
    if (bits & U_ANGLE_YAW) to->angles[1] = MSG_ReadAngle();
    if (bits & U_ORIGIN_Z) to->origin[2] = MSG_ReadCoord();
    if (bits & U_ANGLE_ROLL) to->angles[2] = MSG_ReadAngle();
    if (bits & U_EXTRA) {
        to->alpha = MSG_ReadFloat();
        to->fullbright = MSG_ReadByte();
    }
    to->flags = (from.flags & ~SNAPSHOT_FLAG_SOLID) | ((bits & U_SOLID) ? SNAPSHOT_FLAG_SOLID : 0);
}

// The base list of a delta: the frame the server names must be the one this
// client kept under that number. False (and an empty base) when it is not.
bool FindDeltaBase(const cl_state_t *cl, int base, packet_entities_t *out)
{
    const cl_frame_t &frame = cl->frames[base & UPDATE_MASK];
    out->num_entities = 0;
    if (!frame.valid || (frame.sequence & 255) != base) return false;
    *out = frame.entities;
    return true;
}

bool AppendEntity(cl_state_t *cl, packet_entities_t *list, const entity_snapshot_t &state)
{
    if (list->num_entities == MAX_PACKET_ENTITIES)
        return CL_Fail(cl, "more than %i entities in one frame", MAX_PACKET_ENTITIES);
    if (list->num_entities > 0 && list->entities[list->num_entities - 1].number >= state.number)
        return CL_Fail(cl, "entity %i comes out of order", state.number);
    list->entities[list->num_entities++] = state;
    return true;
}

// The merge of the base list and the deltas, both in ascending entity
// numbers: a base entity the server does not mention stays as it was, one it
// removes is dropped, a new number starts from its baseline.
struct entity_merge_t {
    cl_state_t *cl;
    const packet_entities_t *base;
    packet_entities_t *out;
    int old_index;
};

bool CopyOldBelow(entity_merge_t *m, int number)
{
    while (m->old_index < m->base->num_entities && m->base->entities[m->old_index].number < number)
        if (!AppendEntity(m->cl, m->out, m->base->entities[m->old_index++])) return false;
    return true;
}

bool MergeOneDelta(entity_merge_t *m, int word)
{
    int number = word & U_NUMBER_MASK;
    int bits = word & ~U_NUMBER_MASK;
    if (bits & U_MOREBITS) bits |= MSG_ReadByte();
    if (number == 0) return CL_Fail(m->cl, "an entity delta names entity 0");
    if (!CopyOldBelow(m, number)) return false;

    const bool in_base =
        m->old_index < m->base->num_entities && m->base->entities[m->old_index].number == number;
    if (bits & U_REMOVE) {
        if (in_base) m->old_index++;
        return true; // removing what this client does not hold changes nothing
    }
    entity_snapshot_t state;
    const entity_snapshot_t &from =
        in_base ? m->base->entities[m->old_index] : m->cl->baselines[number];
    ReadDeltaFields(bits, from, &state);
    state.number = number;
    if (in_base) m->old_index++;
    return AppendEntity(m->cl, m->out, state);
}

} // namespace

bool CL_ParseBaseline(cl_state_t *cl)
{
    int number = MSG_ReadShort();
    entity_snapshot_t state{};
    ReadEntityState(&state);
    if (msg_bad_read) return false;
    if (number < 0 || number >= MAX_WIRE_ENTITIES)
        return CL_Fail(cl, "baseline for entity %i is out of range", number);
    state.number = number;
    cl->baselines[number] = state;
    return true;
}

bool CL_ParseStaticEntity(cl_state_t *cl)
{
    entity_snapshot_t state{};
    ReadEntityState(&state);
    if (msg_bad_read) return false;
    cl->static_entities.push_back(state);
    return true;
}

bool CL_ParsePlayerInfo(cl_state_t *cl, cl_frame_t *frame)
{
    int slot = MSG_ReadByte();
    cl_player_state_t state{};
    state.bits = MSG_ReadShort() & 0xffff;
    for (int k = 0; k < 3; k++)
        state.origin[k] = MSG_ReadCoord();
    state.frame = MSG_ReadByte();
    const int bits = state.bits;
    if (bits & PI_MSEC) state.msec = MSG_ReadByte();
    if (bits & PI_COMMAND) {
        const move_command_t zero{};
        MSG_ReadDeltaMove(&zero, &state.command);
    }
    const int velocity_bits[3] = {PI_VELOCITY_X, PI_VELOCITY_Y, PI_VELOCITY_Z};
    for (int k = 0; k < 3; k++)
        if (bits & velocity_bits[k]) state.velocity[k] = float(MSG_ReadShort());
    if (bits & PI_MODEL) state.model_index = MSG_ReadByte();
    if (bits & PI_SKIN) state.skin = MSG_ReadByte();
    if (bits & PI_EFFECTS) state.effects = MSG_ReadByte();
    if (bits & PI_WEAPON_FRAME) state.weapon_frame = MSG_ReadByte();
    if (msg_bad_read) return false;
    if (slot >= MAX_CLIENTS) return CL_Fail(cl, "player slot %i is out of range", slot);
    state.present = true;
    frame->players[slot] = state;
    return true;
}

bool CL_ParsePacketEntities(cl_state_t *cl, cl_frame_t *frame, bool delta)
{
    // The base is copied first: the new frame may be the very slot it came from.
    packet_entities_t base{};
    bool base_held = true;
    if (delta) {
        int base_sequence = MSG_ReadByte();
        if (msg_bad_read) return false;
        base_held = FindDeltaBase(cl, base_sequence, &base);
    }
    packet_entities_t list{};
    entity_merge_t merge{cl, &base, &list, 0};
    for (;;) {
        int word = MSG_ReadShort() & 0xffff;
        if (msg_bad_read) return false;
        if (word == 0) break;
        if (!MergeOneDelta(&merge, word)) return false;
        if (msg_bad_read) return false;
    }
    if (!CopyOldBelow(&merge, MAX_WIRE_ENTITIES)) return false;

    frame->entities = list;
    // Deltas against a frame this client no longer holds were read to keep
    // the datagram in step, but the list is not trusted: the next request
    // asks for a full list.
    frame->valid = base_held;
    if (base_held) {
        cl->valid_sequence = frame->sequence;
        cl->frames_received++;
    } else {
        cl->valid_sequence = -1;
    }
    return true;
}

bool CL_ParseNails(cl_state_t *cl, cl_frame_t *frame)
{
    int count = MSG_ReadByte();
    if (msg_bad_read) return false;
    if (count > MAX_NAILS) return CL_Fail(cl, "%i nails, more than %i", count, MAX_NAILS);
    frame->nail_count = 0;
    for (int i = 0; i < count; i++) {
        int b[NAIL_BYTES];
        for (int &byte : b)
            byte = MSG_ReadByte();
        if (msg_bad_read) return false;
        int packed[3] = {b[0] | ((b[1] & 15) << 8), (b[1] >> 4) | (b[2] << 4),
                         b[3] | ((b[4] & 15) << 8)};
        cl_nail_t &nail = frame->nails[frame->nail_count++];
        for (int k = 0; k < 3; k++)
            nail.origin[k] = float((packed[k] << 1) - NAIL_COORD_OFFSET);
        nail.pitch = float(b[4] >> 4) * NAIL_PITCH_SCALE;
        nail.yaw = float(b[5]) * NAIL_YAW_SCALE;
    }
    return true;
}
