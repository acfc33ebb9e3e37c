// The entity list of one client's packet: the visible entities snapshotted
// into the frame's list, delta-coded against the acknowledged frame or the
// baselines, and the nail projectiles packed apart.
#include "clients/client_record.h"
#include "common/wire.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/entity_encoding.h"
#include "send/entity_visibility.h"
#include "send/message_codes.h"
#include "sys/error.h"
#include "sys/print.h"

#include <cstring>

// Precache indexes start at 0, so -1 matches no precached model and SV_AddNailUpdate takes no
// nails for a model the level lacks.
int sv_nail_model = -1;
int sv_super_nail_model = -1;
int sv_player_model = -1;

namespace
{

// A list that has run out reads as this entity number in the merge.
constexpr int LIST_END = 9999;
constexpr float NAIL_COORD_BIAS = 4096;
constexpr double ORIGIN_EPSILON = 0.1;
// A client's delta request carries the low byte of a sequence number.
constexpr int DELTA_SEQUENCE_MASK = 255;

// Shared by the nail functions: emptied at the start of a client's entity pass, filled during it,
// and read by SV_EmitNailUpdate at its end.
edict_t *nails[MAX_NAILS];
int num_nails;

// Entities numbered past what the delta word can carry, already named on
// the console in this level.
uint32_t unnumbered_warned[(MAX_EDICTS - MAX_WIRE_ENTITIES + 31) / 32];

// Field slots of the optional "alpha" and "fullbright" fields, -1 when the
// program has none; looked up with the model numbers at every level spawn.
struct extension_fields_t {
    int alpha = -1;
    int fullbright = -1;
};
extension_fields_t extension_fields;

int OptionalField(const char *name)
{
    const program_def_t *def = ED_FindField(name);
    return def ? int(def->ofs) : -1;
}

// Needs both a model index and a non-empty model name; a bad string number counts as no model
// instead of raising a program error.
bool HasModel(edict_t *e)
{
    if (ED_Float(e, FIELD_MODEL_INDEX) == 0) return false;
    const char *model = PR_StringAtOrNull(ED_Int(e, FIELD_MODEL));
    return model && model[0];
}

void SV_FillSnapshot(edict_t *e, int number, entity_snapshot_t *s)
{
    const extension_fields_t &fields = extension_fields;
    s->number = number;
    s->flags = 0;
    for (int k = 0; k < 3; k++) {
        s->origin[k] = ED_Vector(e, FIELD_ORIGIN)[k];
        s->angles[k] = ED_Vector(e, FIELD_ANGLES)[k];
    }
    s->model_index = PR_FloatToInt(ED_Float(e, FIELD_MODEL_INDEX));
    s->frame = PR_FloatToInt(ED_Float(e, FIELD_FRAME));
    s->colormap = PR_FloatToInt(ED_Float(e, FIELD_COLORMAP));
    s->skin = PR_FloatToInt(ED_Float(e, FIELD_SKIN));
    s->effects = PR_FloatToInt(ED_Float(e, FIELD_EFFECTS));
    // A missing field and one left at 0 both give 1.0; a set value such as 0.5 is kept.
    float alpha = fields.alpha >= 0 ? ED_Float(e, fields.alpha) : 0;
    s->alpha = alpha == 0 ? 1.0f : alpha;
    s->fullbright = fields.fullbright >= 0 ? PR_FloatToInt(ED_Float(e, fields.fullbright)) : 0;
}

// Collects the flags of both delta bytes in one integer. Those of the second byte use bits 0 to 7,
// where the first word carries the entity number, and SV_WriteDelta separates them.
int SV_DeltaBits(const entity_snapshot_t *from, const entity_snapshot_t *to)
{
    int bits = 0;
    for (int k = 0; k < 3; k++) {
        double miss = double(to->origin[k]) - double(from->origin[k]);
        if (miss < -ORIGIN_EPSILON || miss > ORIGIN_EPSILON) bits |= U_ORIGIN_X << k;
    }
    if (to->angles[0] != from->angles[0]) bits |= U_ANGLE_PITCH;
    if (to->angles[1] != from->angles[1]) bits |= U_ANGLE_YAW;
    if (to->angles[2] != from->angles[2]) bits |= U_ANGLE_ROLL;
    if (to->colormap != from->colormap) bits |= U_COLORMAP;
    if (to->skin != from->skin) bits |= U_SKIN;
    if (to->frame != from->frame) bits |= U_FRAME;
    if (to->effects != from->effects) bits |= U_EFFECTS;
    if (to->model_index != from->model_index) bits |= U_MODEL;
    // Set without a comparison, so alpha and fullbright follow in every delta. It lies within
    // U_NUMBER_MASK, so U_MOREBITS is always set too, and an unchanged entity still takes 8 bytes:
    // word, flag byte, float and byte.
    bits |= U_EXTRA;
    if (bits & U_NUMBER_MASK) bits |= U_MOREBITS;
    if (to->flags & U_SOLID) bits |= U_SOLID;
    return bits;
}

// The base of the delta: the frame the client named, or none when that
// frame's slot has been written again since (or is being written now). The
// client names its frame by the low byte of its sequence; the frame meant is
// the latest with that byte before the one being written.
const packet_entities_t *SV_DeltaBase(const client_record_t *client)
{
    if (client->delta_sequence == -1) return nullptr;
    int current = client->channel.in_sequence;
    int age = (current - client->delta_sequence) & DELTA_SEQUENCE_MASK;
    int base = current - age;
    const client_frame_t &frame = client->frames[base & UPDATE_MASK];
    if (age == 0 || age >= UPDATE_BACKUP || frame.entities_sequence != base) return nullptr;
    return &frame.entities;
}

// No client can be told a number the delta word cannot carry: such an
// entity is left out of every list, and named once per level.
bool SV_Numbered(edict_t *e, int number)
{
    if (number < MAX_WIRE_ENTITIES) return true;
    int bit = number - MAX_WIRE_ENTITIES;
    uint32_t &word = unnumbered_warned[bit / 32];
    if (!(word & (1u << (bit % 32)))) {
        word |= 1u << (bit % 32);
        const char *classname = PR_StringAtOrNull(ED_Int(e, FIELD_CLASSNAME));
        if (!classname || !classname[0]) classname = "no classname";
        Con_Print("WARNING: entity %d (%s) is not sent: entity numbers stop at %d\n", number,
                  classname, MAX_WIRE_ENTITIES - 1);
    }
    return false;
}

// A null or exhausted list gives LIST_END, which is above every number the wire allows, so the
// other list wins each comparison until it ends as well.
int EntryNumber(const packet_entities_t *list, int index)
{
    return list && index < list->num_entities ? list->entities[index].number : LIST_END;
}

} // namespace

void SV_FindModelNumbers()
{
    sv_nail_model = -1;
    sv_super_nail_model = -1;
    sv_player_model = -1;
    memset(unnumbered_warned, 0, sizeof(unnumbered_warned));
    for (int i = 0; i < MAX_MODELS; i++) {
        const char *name = sv.model_precache[i];
        // Entry 0 is the empty text; the list ends at the next empty entry.
        if (i > 0 && (!name || !name[0])) break;
        if (!name) continue;
        if (!std::strcmp(name, "progs/spike.mdl")) sv_nail_model = i;
        if (!std::strcmp(name, "progs/s_spike.mdl")) sv_super_nail_model = i;
        if (!std::strcmp(name, "progs/player.mdl")) sv_player_model = i;
    }
    extension_fields.alpha = OptionalField("alpha");
    extension_fields.fullbright = OptionalField("fullbright");
}

// Writes only the fields flagged by SV_DeltaBits. The order is part of the format, with origin and
// angle alternating by axis, and the reader must follow it exactly.
void SV_WriteDelta(const entity_snapshot_t *from, const entity_snapshot_t *to, msgbuf_t *msg)
{
    int bits = SV_DeltaBits(from, to);
    // Number 0 cannot be sent, since a zero word ends the list. Numbers from 512 up would run into
    // the flag bits.
    if (to->number <= 0) SV_Error("Unset entity number");
    if (to->number >= MAX_WIRE_ENTITIES) SV_Error("Entity number >= 512");

    // The low nine flag bits give way to the number and go out in the second byte. Entity 5 moved
    // along x has bits 0x8280, giving the word 0x8205 and then the byte 0x80.
    int word = to->number | (bits & ~U_NUMBER_MASK);
    // A delta carrying this bit would be read as the removal of the entity.
    if (word & U_REMOVE) Sys_Error("U_REMOVE");
    MSG_WriteShort(msg, word);
    if (bits & U_MOREBITS) MSG_WriteByte(msg, bits & 255);
    if (bits & U_MODEL) MSG_WriteByte(msg, to->model_index);
    if (bits & U_FRAME) MSG_WriteByte(msg, to->frame);
    if (bits & U_COLORMAP) MSG_WriteByte(msg, to->colormap);
    if (bits & U_SKIN) MSG_WriteByte(msg, to->skin);
    if (bits & U_EFFECTS) MSG_WriteByte(msg, to->effects);
    if (bits & U_ORIGIN_X) MSG_WriteCoord(msg, to->origin[0]);
    if (bits & U_ANGLE_PITCH) MSG_WriteAngle(msg, to->angles[0]);
    if (bits & U_ORIGIN_Y) MSG_WriteCoord(msg, to->origin[1]);
    if (bits & U_ANGLE_YAW) MSG_WriteAngle(msg, to->angles[1]);
    if (bits & U_ORIGIN_Z) MSG_WriteCoord(msg, to->origin[2]);
    if (bits & U_ANGLE_ROLL) MSG_WriteAngle(msg, to->angles[2]);
    if (bits & U_EXTRA) {
        MSG_WriteFloat(msg, to->alpha);
        MSG_WriteByte(msg, to->fullbright);
    }
}

void SV_EmitPacketEntities(client_record_t *client, const packet_entities_t *to, msgbuf_t *msg)
{
    const packet_entities_t *from = SV_DeltaBase(client);
    if (from) {
        MSG_WriteByte(msg, server_entity_delta_list);
        MSG_WriteByte(msg, client->delta_sequence);
    } else {
        MSG_WriteByte(msg, server_entity_list);
    }

    int old_index = 0, new_index = 0;
    for (;;) {
        int old_number = EntryNumber(from, old_index);
        int new_number = EntryNumber(to, new_index);
        if (old_number == LIST_END && new_number == LIST_END) break;
        if (new_number == old_number) {
            SV_WriteDelta(&from->entities[old_index++], &to->entities[new_index++], msg);
        } else if (new_number < old_number) {
            SV_WriteDelta(&EDICT_NUM(new_number)->baseline, &to->entities[new_index++], msg);
        } else {
            MSG_WriteShort(msg, old_number | U_REMOVE);
            old_index++;
        }
    }
    MSG_WriteShort(msg, 0);
}

void SV_ClearNailUpdates()
{
    num_nails = 0;
}

bool SV_AddNailUpdate(edict_t *e)
{
    float model = ED_Float(e, FIELD_MODEL_INDEX);
    if (model != float(sv_nail_model) && model != float(sv_super_nail_model)) return false;
    // A nail beyond the limit still returns true, which keeps it out of the ordinary entity list.
    if (num_nails < MAX_NAILS) nails[num_nails++] = e;
    return true;
}

// Packs three 12-bit coordinates in steps of two units, a 4-bit pitch and an 8-bit yaw into 48
// bits. An x of 100 becomes 4196, halved to 2098 (0x832): 0x32 fills the first byte and 8 the low
// half of the second. A yaw of -90 wraps to 192.
void SV_PackNail(const float *origin, const float *angles, uint8_t out[NAIL_BYTES])
{
    // Each field is masked to its width, so a value off the coordinate range
    // cannot spill into its neighbour.
    int x = (PR_FloatToInt(origin[0] + NAIL_COORD_BIAS) >> 1) & 4095;
    int y = (PR_FloatToInt(origin[1] + NAIL_COORD_BIAS) >> 1) & 4095;
    int z = (PR_FloatToInt(origin[2] + NAIL_COORD_BIAS) >> 1) & 4095;
    int pitch = PR_FloatToInt(16.0f * angles[0] / 360.0f) & 15;
    int yaw = PR_FloatToInt(256.0f * angles[1] / 360.0f) & 255;
    out[0] = uint8_t(x);
    out[1] = uint8_t((x >> 8) | (y << 4));
    out[2] = uint8_t(y >> 4);
    out[3] = uint8_t(z);
    out[4] = uint8_t((z >> 8) | (pitch << 4));
    out[5] = uint8_t(yaw);
}

void SV_EmitNailUpdate(msgbuf_t *msg)
{
    if (!num_nails) return;
    MSG_WriteByte(msg, server_nails);
    // The count fits a byte because SV_AddNailUpdate stops at MAX_NAILS.
    MSG_WriteByte(msg, num_nails);
    for (int i = 0; i < num_nails; i++) {
        uint8_t packed[NAIL_BYTES];
        SV_PackNail(ED_Vector(nails[i], FIELD_ORIGIN), ED_Vector(nails[i], FIELD_ANGLES), packed);
        SZ_Write(msg, packed, NAIL_BYTES);
    }
}

void SV_WriteEntitiesToClient(client_record_t *client, msgbuf_t *msg)
{
    edict_t *viewer = client->edict;
    vec3 eye;
    for (int k = 0; k < 3; k++)
        eye[k] = ED_Vector(viewer, FIELD_ORIGIN)[k] + ED_Vector(viewer, FIELD_VIEW_OFFSET)[k];
    const uint8_t *row = SV_FatPVS(eye);
    SV_WritePlayersToClient(client, viewer, row, msg);

    client_frame_t &frame = client->frames[client->channel.in_sequence & UPDATE_MASK];
    frame.entities_sequence = client->channel.in_sequence;
    packet_entities_t *list = &frame.entities;
    list->num_entities = 0;
    SV_ClearNailUpdates();

    edict_t *e = EDICT_NUM(FIRST_FREE_EDICT);
    for (int number = FIRST_FREE_EDICT; number < sv.num_edicts; number++, e = NEXT_EDICT(e)) {
        if (!HasModel(e) || !SV_EntityInRow(e, row)) continue;
        if (SV_AddNailUpdate(e)) continue;
        if (!SV_Numbered(e, number) || list->num_entities == MAX_PACKET_ENTITIES) continue;
        SV_FillSnapshot(e, number, &list->entities[list->num_entities++]);
    }
    SV_EmitPacketEntities(client, list, msg);
    SV_EmitNailUpdate(msg);
}
