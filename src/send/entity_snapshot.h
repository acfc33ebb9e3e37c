// The network-visible state of one entity, as sent in entity deltas and kept
// as each entity's baseline; the entity list of one frame; and the bits of the
// entity and player encodings, shared by the server and the project's client.
#pragma once

#include <cstdint>

#include "common/vector_math.h"

struct entity_snapshot_t {
    int32_t number; // entity number
    int32_t flags;
    vec3 origin;
    vec3 angles;
    int32_t model_index;
    int32_t frame;
    int32_t colormap;
    int32_t skin;
    int32_t effects;
    float alpha;
    int32_t fullbright;
};

constexpr int MAX_PACKET_ENTITIES = 64; // entities in one frame's list
constexpr int MAX_NAILS = 32;           // nails in one packet
constexpr int MAX_WIRE_ENTITIES = 512;  // entity numbers 1..511 fit the delta word

// The entities sent in one frame, in ascending entity number.
struct packet_entities_t {
    int32_t num_entities;
    entity_snapshot_t entities[MAX_PACKET_ENTITIES];
};

// The first word of an entity delta: the entity number in bits 0-8 and these.
constexpr int U_ORIGIN_X = 1 << 9;
constexpr int U_ORIGIN_Y = 1 << 10;
constexpr int U_ORIGIN_Z = 1 << 11;
constexpr int U_ANGLE_YAW = 1 << 12;
constexpr int U_FRAME = 1 << 13;
constexpr int U_REMOVE = 1 << 14;
constexpr int U_MOREBITS = 1 << 15;
constexpr int U_NUMBER_MASK = MAX_WIRE_ENTITIES - 1;
// The second byte, present with U_MOREBITS.
constexpr int U_ANGLE_PITCH = 1 << 0;
constexpr int U_ANGLE_ROLL = 1 << 1;
constexpr int U_MODEL = 1 << 2;
constexpr int U_COLORMAP = 1 << 3;
constexpr int U_SKIN = 1 << 4;
constexpr int U_EFFECTS = 1 << 5;
constexpr int U_SOLID = 1 << 6;
constexpr int U_EXTRA = 1 << 7; // alpha (float) and fullbright (byte) follow

// The bits word of a player update.
constexpr int PI_MSEC = 1 << 0;
constexpr int PI_COMMAND = 1 << 1;
constexpr int PI_VELOCITY_X = 1 << 2;
constexpr int PI_VELOCITY_Y = 1 << 3;
constexpr int PI_VELOCITY_Z = 1 << 4;
constexpr int PI_MODEL = 1 << 5;
constexpr int PI_SKIN = 1 << 6;
constexpr int PI_EFFECTS = 1 << 7;
constexpr int PI_WEAPON_FRAME = 1 << 8;
constexpr int PI_DEAD = 1 << 9;
constexpr int PI_GIB = 1 << 10;

// Bytes of one packed nail.
constexpr int NAIL_BYTES = 6;
