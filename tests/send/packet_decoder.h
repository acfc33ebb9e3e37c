// A small reader of the server messages a client's packet carries, written
// from the message catalogue apart from the server's encoder: player infos,
// entity lists applied to a base list, nails, and the personal messages.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/msgbuf.h"
#include "common/wire.h"
#include "send/entity_snapshot.h"

struct DecodedPlayer {
    int slot = -1;
    int bits = 0;
    float origin[3] = {};
    int frame = 0;
    int msec = -1;
    move_command_t command{};
    int velocity[3] = {};
    int model = -1, skin = -1, effects = -1, weapon_frame = -1;
};

struct DecodedEntities {
    bool delta = false; // code 48
    int base_sequence = -1;
    std::vector<entity_snapshot_t> list;
    std::vector<int> removed;
    int carried = 0; // base entries the stream did not name (the server names all)
};

struct DecodedPacket {
    std::vector<int> codes; // message codes in order
    int choke_count = -1;
    std::vector<DecodedPlayer> players;
    DecodedEntities entities;
    std::vector<std::vector<uint8_t>> nails;
    std::map<int, int> stats; // index -> value, from codes 3 and 38
    std::vector<std::string> prints;
    bool ok = true;
    std::string error;
};

// Reads the bytes as one packet's messages. The entity list is applied to
// `base` (a delta list) or to the baselines of the level's entities (a full list).
DecodedPacket DecodePacket(const uint8_t *data, int size, const packet_entities_t *base = nullptr);
DecodedPacket DecodePacket(const msgbuf_t &msg, const packet_entities_t *base = nullptr);
DecodedPacket DecodePacket(const std::vector<uint8_t> &bytes,
                           const packet_entities_t *base = nullptr);
