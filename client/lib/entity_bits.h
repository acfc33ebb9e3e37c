// The bits of the entity deltas and player updates the server sends: which
// fields follow in the message.
#pragma once

// The word of an entity delta: the entity number in bits 0-8 and these bits.
constexpr int U_ENTITY_NUMBER_MASK = 511;
constexpr int U_ORIGIN_X = 1 << 9;
constexpr int U_ORIGIN_Y = 1 << 10;
constexpr int U_ORIGIN_Z = 1 << 11;
constexpr int U_ANGLE_YAW = 1 << 12;
constexpr int U_FRAME = 1 << 13;
constexpr int U_REMOVE = 1 << 14;
constexpr int U_MOREBITS = 1 << 15;

// The second byte, present with U_MOREBITS.
constexpr int U_ANGLE_PITCH = 1 << 0;
constexpr int U_ANGLE_ROLL = 1 << 1;
constexpr int U_MODEL = 1 << 2;
constexpr int U_COLORMAP = 1 << 3;
constexpr int U_SKIN = 1 << 4;
constexpr int U_EFFECTS = 1 << 5;
constexpr int U_SOLID = 1 << 6;
constexpr int U_EXTRA = 1 << 7;

// The snapshot flag that U_SOLID carries.
constexpr int SNAPSHOT_FLAG_SOLID = 64;

// The word of a player update.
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

// Sound words: channel in bits 0-2, entity number in bits 3-12.
constexpr int SOUND_CHANNEL_MASK = 7;
constexpr int SOUND_ENTITY_SHIFT = 3;
constexpr int SOUND_ENTITY_MASK = 1023;
// The presence bits and the defaults: send/multicast.h.
