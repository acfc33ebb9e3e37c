/*
 * Turns the bytes of a server packet back into structured data that can be compared with
 * expectations. DecodePacket copies the bytes into the global net_packet and reads code after
 * code, and ReadMessage hands each payload to the reader for its code. Nothing in the stream gives
 * a payload's length, so each reader must consume exactly its own bytes in wire order. The read
 * position and the bad-read flag are global too, so a call replaces any packet being read. On
 * failure ok is cleared and error set, while what was decoded so far is kept.
 */
#include "packet_decoder.h"

#include <cstring>

#include "net/net_packet.h"
#include "progs/edict.h"
#include "send/message_codes.h"

namespace
{

void ReadPlayer(DecodedPacket *p)
{
    DecodedPlayer d;
    d.slot = MSG_ReadByte();
    // The mask undoes sign extension, so a set bit 15 does not turn the flags negative.
    d.bits = MSG_ReadShort() & 0xffff;
    for (float &c : d.origin)
        c = MSG_ReadCoord();
    d.frame = MSG_ReadByte();
    if (d.bits & PI_MSEC) d.msec = MSG_ReadByte();
    if (d.bits & PI_COMMAND) {
        // The command is a delta from an all-zero move, so it can be decoded without any earlier
        // packet.
        move_command_t nothing{};
        MSG_ReadDeltaMove(&nothing, &d.command);
    }
    // Relies on the three velocity flags being consecutive bits, x lowest.
    for (int k = 0; k < 3; k++)
        if (d.bits & (PI_VELOCITY_X << k)) d.velocity[k] = MSG_ReadShort();
    if (d.bits & PI_MODEL) d.model = MSG_ReadByte();
    if (d.bits & PI_SKIN) d.skin = MSG_ReadByte();
    if (d.bits & PI_EFFECTS) d.effects = MSG_ReadByte();
    if (d.bits & PI_WEAPON_FRAME) d.weapon_frame = MSG_ReadByte();
    p->players.push_back(d);
}

entity_snapshot_t ReadDelta(int word, const entity_snapshot_t &from)
{
    // The entity number shares the word with the flags. Clearing it frees the low bits, which the
    // extra byte fills when U_MOREBITS is set.
    int bits = word & ~U_NUMBER_MASK & 0xffff;
    if (bits & U_MOREBITS) bits |= MSG_ReadByte();
    entity_snapshot_t to = from;
    to.number = word & U_NUMBER_MASK;
    // The solid flag comes from this word alone and is not inherited from the old state, unlike
    // the fields below.
    to.flags = bits & U_SOLID ? U_SOLID : 0;
    if (bits & U_MODEL) to.model_index = MSG_ReadByte();
    if (bits & U_FRAME) to.frame = MSG_ReadByte();
    if (bits & U_COLORMAP) to.colormap = MSG_ReadByte();
    if (bits & U_SKIN) to.skin = MSG_ReadByte();
    if (bits & U_EFFECTS) to.effects = MSG_ReadByte();
    // Origin and angle parts alternate on the wire, so grouping these reads by field would misread
    // the packet.
    if (bits & U_ORIGIN_X) to.origin[0] = MSG_ReadCoord();
    if (bits & U_ANGLE_PITCH) to.angles[0] = MSG_ReadAngle();
    if (bits & U_ORIGIN_Y) to.origin[1] = MSG_ReadCoord();
    if (bits & U_ANGLE_YAW) to.angles[1] = MSG_ReadAngle();
    if (bits & U_ORIGIN_Z) to.origin[2] = MSG_ReadCoord();
    if (bits & U_ANGLE_ROLL) to.angles[2] = MSG_ReadAngle();
    if (bits & U_EXTRA) {
        to.alpha = MSG_ReadFloat();
        to.fullbright = MSG_ReadByte();
    }
    return to;
}

// Merges the old list with the updates, both in ascending entity number. With old entities 3, 5, 9
// and updates for 5 and 12, entity 3 is carried, 5 is built from its old state, 9 is carried and
// 12 starts from its baseline.
void ReadEntities(DecodedPacket *p, bool delta, const packet_entities_t *base)
{
    DecodedEntities &out = p->entities;
    out.delta = delta;
    // The sequence is only recorded; the caller must pass the list it refers to as base. With a
    // null base, entities start from their baselines.
    if (delta) out.base_sequence = MSG_ReadByte();
    const packet_entities_t empty{};
    const packet_entities_t &old = delta && base ? *base : empty;
    int oi = 0;
    for (;;) {
        int word = MSG_ReadShort() & 0xffff;
        // Tested before the word is used, because a truncated packet has no zero word to end the
        // loop.
        if (msg_bad_read) break;
        if (!word) break;
        int number = word & U_NUMBER_MASK;
        while (oi < old.num_entities && old.entities[oi].number < number) {
            out.list.push_back(old.entities[oi++]);
            out.carried++;
        }
        bool in_old = oi < old.num_entities && old.entities[oi].number == number;
        if (word & U_REMOVE) {
            out.removed.push_back(number);
            // Stepping past the old entry keeps a removed entity from being carried over.
            if (in_old) oi++;
            continue;
        }
        // Baselines are read from the running server's own edicts, so the level that produced the
        // packet must still be loaded.
        const entity_snapshot_t &from = in_old ? old.entities[oi++] : EDICT_NUM(number)->baseline;
        out.list.push_back(ReadDelta(word, from));
    }
    while (oi < old.num_entities) {
        out.list.push_back(old.entities[oi++]);
        out.carried++;
    }
}

void ReadNails(DecodedPacket *p)
{
    int count = MSG_ReadByte();
    for (int i = 0; i < count; i++) {
        // Nails are kept as raw packed bytes; comparing positions is left to the caller.
        std::vector<uint8_t> nail(NAIL_BYTES);
        for (uint8_t &b : nail)
            b = uint8_t(MSG_ReadByte());
        p->nails.push_back(nail);
    }
}

bool ReadMessage(DecodedPacket *p, int code, const packet_entities_t *base)
{
    switch (code) {
    case server_disconnect:
        return true;
    case server_choke_count:
        p->choke_count = MSG_ReadByte();
        return true;
    case server_damage:
        // Payloads that are not recorded must still be read, or the next code would be taken from
        // the middle of this one.
        MSG_ReadByte();
        MSG_ReadByte();
        for (int k = 0; k < 3; k++)
            MSG_ReadCoord();
        return true;
    case server_set_view_angles:
        for (int k = 0; k < 3; k++)
            MSG_ReadAngle();
        return true;
    case server_player_info:
        ReadPlayer(p);
        return true;
    case server_entity_list:
        ReadEntities(p, false, base);
        return true;
    case server_entity_delta_list:
        ReadEntities(p, true, base);
        return true;
    case server_nails:
        ReadNails(p);
        return true;
    case server_stat: {
        int index = MSG_ReadByte();
        p->stats[index] = MSG_ReadByte();
        return true;
    }
    case server_stat_long: {
        int index = MSG_ReadByte();
        p->stats[index] = MSG_ReadLong();
        return true;
    }
    case server_print:
        MSG_ReadByte();
        p->prints.push_back(MSG_ReadString());
        return true;
    default:
        // An unknown code has an unknown length, so decoding cannot resume after it.
        return false;
    }
}

} // namespace

DecodedPacket DecodePacket(const uint8_t *data, int size, const packet_entities_t *base)
{
    DecodedPacket p;
    if (size > NET_PACKET_SIZE) {
        p.ok = false;
        p.error = "packet larger than the receive buffer";
        return p;
    }
    // The size test avoids memcpy with the null pointer that an empty vector may return.
    if (size) std::memcpy(net_packet.data, data, size_t(size));
    net_packet.cursize = size;
    MSG_BeginReading();
    while (msg_read_count < net_packet.cursize) {
        int code = MSG_ReadByte();
        // Recorded before the payload is read, so after a failure the last entry is the code that
        // caused it.
        p.codes.push_back(code);
        if (!ReadMessage(&p, code, base)) {
            p.ok = false;
            p.error = "unknown code " + std::to_string(code);
            return p;
        }
        // Checked after each message, so the error names the one that was cut short.
        if (msg_bad_read) {
            p.ok = false;
            p.error = "payload of code " + std::to_string(code) + " runs past the end";
            return p;
        }
    }
    return p;
}

DecodedPacket DecodePacket(const msgbuf_t &msg, const packet_entities_t *base)
{
    return DecodePacket(msg.data, msg.cursize, base);
}

DecodedPacket DecodePacket(const std::vector<uint8_t> &bytes, const packet_entities_t *base)
{
    return DecodePacket(bytes.data(), int(bytes.size()), base);
}
