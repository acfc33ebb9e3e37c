// The game program file: header, statement, definition and function records,
// the reserved and system global slots and the fixed entity field slots. The
// server's loader and interpreter, the assembler and disassembler and the
// tests all read the file through this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

constexpr int32_t PROG_VERSION = 6;
constexpr int32_t PROG_HEADER_CHECK = 54730;

// Record sizes in the file (all little-endian).
constexpr int PROGRAM_HEADER_WORDS = 15;
// 15 words of 4 bytes make 60 bytes.
constexpr int PROGRAM_HEADER_SIZE = PROGRAM_HEADER_WORDS * 4;
// Four 16-bit words: op, a, b and c.
constexpr int PROGRAM_STATEMENT_SIZE = 8;
// Two 16-bit words and one 32-bit word.
constexpr int PROGRAM_DEF_SIZE = 8;
// Seven 32-bit words (28 bytes) followed by MAX_PARMS size bytes: 28 + 8 = 36.
constexpr int PROGRAM_FUNCTION_SIZE = 36;
// Part of the file layout: it fixes the length of parm_size in a function record and the number of
// reserved parameter slots, so the record size and RESERVED_GLOBALS depend on it.
constexpr int MAX_PARMS = 8;

// The fifteen header words, in file order.
struct program_header_t {
    int32_t version;
    int32_t header_check;
    // ProgramHeader_Read stores the offsets and counts exactly as the file has them. They are
    // signed, so they may be negative or too large until the caller has tested them.
    int32_t ofs_statements;
    int32_t num_statements;
    int32_t ofs_globaldefs;
    int32_t num_globaldefs;
    int32_t ofs_fielddefs;
    int32_t num_fielddefs;
    int32_t ofs_functions;
    int32_t num_functions;
    int32_t ofs_strings;
    int32_t num_strings; // size of the string area in bytes
    int32_t ofs_globals;
    int32_t num_globals;
    // A vector field counts as three slots here.
    int32_t field_count; // 32-bit field slots per entity
};

// Used both for decoded file statements and for the interpreter's executable copy. What a, b and c
// mean depends on the opcode; opcode_table gives the kind and type of each. With 16 bits, an
// operand can reach global slots 0 to 65535.
struct program_statement_t {
    // An opcode_t number in the file's statements, not checked when decoded. In pr_code it can
    // also be one of the OPX_ values.
    uint16_t op;
    uint16_t a, b, c;
};

// Type codes; a definition's type word keeps the code in its low 15 bits.
enum program_type_t : uint16_t {
    ev_void = 0,
    ev_string = 1,
    ev_float = 2,
    // The only type that takes three slots.
    ev_vector = 3,
    ev_entity = 4,
    ev_field = 5,
    ev_function = 6,
    // The type of the result of ADDRESS and of operand b of the STOREP opcodes.
    ev_pointer = 7,
};
// Valid codes are 0 to 7. Masking with DEF_TYPE_MASK still leaves 15 bits, so a masked code can be
// 8 or more and needs its own range test.
constexpr int PROGRAM_TYPE_COUNT = 8;
constexpr uint16_t DEF_SAVEGLOBAL = 1u << 15;
// 0x7fff. A type word of 0x8003 masks to 3: a vector whose DEF_SAVEGLOBAL bit is set.
constexpr uint16_t DEF_TYPE_MASK = DEF_SAVEGLOBAL - 1;

// Slots taken by a value of the given (masked) type code.
constexpr int ProgramTypeSize(int type)
{
    // Every other code gives 1, including ev_void and unknown ones. The flag must be masked off
    // first: 0x8003 unmasked would count as one slot instead of three.
    return type == ev_vector ? 3 : 1;
}

// Global and field definitions share this record; which of the two it is depends on the header
// area it was read from, not on anything in the record.
struct program_def_t {
    uint16_t type; // type code | DEF_SAVEGLOBAL
    // Counted in 32-bit slots, not bytes: a field at slot 11 starts 44 bytes into the field area.
    // For a vector it is the first of three slots.
    uint16_t ofs;  // global slot, or field slot within the entity field area
    int32_t name;  // string number
};

// Decoded from the file and then kept by the server, which also uses it at run time: the profile
// listing resets its counter in place.
struct program_function_t {
    // A value of -7, for example, selects builtin 7; other values are an index into the
    // statements.
    int32_t first_statement; // below 0: builtin number -first_statement
    // The global slot where a call begins packing the arguments it takes from the parameter slots.
    int32_t parm_start;
    int32_t locals;
    // A running count: PR_Profile_f ranks the functions by it and sets it back to 0.
    int32_t profile;
    // Added to pr_strings, it gives the text of the function's name.
    int32_t name;
    int32_t file;
    // parm_size has only MAX_PARMS entries, so a loop over this count must not go past 8.
    int32_t num_parms;
    // Slots per parameter. Arguments arrive three slots apart but are packed without gaps: sizes
    // 1, 3, 1 fill five slots, taken from parameter slots 0, 3, 4, 5 and 6.
    uint8_t parm_size[MAX_PARMS];
};

// Reserved global slots.
constexpr int OFS_NULL = 0;
// Slots 1 to 3, so that a returned vector fits.
constexpr int OFS_RETURN = 1;
constexpr int OFS_PARM0 = 4;
// Each parameter has three slots whatever its type, so its position does not depend on the sizes
// of those before it. OFS_PARM(0) is 4 and OFS_PARM(7) is 25, which ends at slot 27.
constexpr int OFS_PARM(int n)
{
    return OFS_PARM0 + 3 * n;
}
// One null slot, three for the return value and 8 * 3 for the parameters: 1 + 3 + 24 = 28.
constexpr int RESERVED_GLOBALS = 28; // slots 0..27

// System globals, read and written by the server at these slots.
enum : uint16_t {
    // The first slot after the reserved ones. These positions are an agreement between the server
    // and the game program, so inserting a slot would shift all later ones and break programs
    // built for the old layout. The entity is stored as an integer reference (REF_FROM_EDICT), not
    // as a float.
    GLOBAL_SELF = 28,
    GLOBAL_OTHER = 29,
    GLOBAL_WORLD = 30,
    GLOBAL_TIME = 31,
    GLOBAL_FRAME_TIME = 32,
    GLOBAL_NEW_MISSILE = 33,
    GLOBAL_FORCE_RETOUCH = 34,
    // Holds a string number, written through the integer view of the slot.
    GLOBAL_MAP_NAME = 35,
    // Stored as a float. SV_SaveSpawnparms converts it to an integer to carry it over a level
    // change, and SV_SpawnServer writes it back after the new program is loaded.
    GLOBAL_SERVERFLAGS = 36,
    GLOBAL_LEVEL_STAT_11 = 37, // .. 40
    // Sixteen consecutive slots, addressed as GLOBAL_SPAWN_PARM_1 + j, so they must stay together
    // and in order.
    GLOBAL_SPAWN_PARM_1 = 41,  // .. 56
    // The vectors take three slots each, 57 to 59, 60 to 62 and 63 to 65; note that up comes
    // before right.
    GLOBAL_FORWARD_VECTOR = 57,
    GLOBAL_UP_VECTOR = 60,
    GLOBAL_RIGHT_VECTOR = 63,
    GLOBAL_TRACE_ALL_SOLID = 66,
    GLOBAL_TRACE_START_SOLID = 67,
    GLOBAL_TRACE_FRACTION = 68,
    GLOBAL_TRACE_END_POS = 69,
    GLOBAL_TRACE_PLANE_NORMAL = 72,
    GLOBAL_TRACE_PLANE_DIST = 75,
    GLOBAL_TRACE_ENTITY = 76,
    GLOBAL_TRACE_IN_OPEN = 77,
    GLOBAL_TRACE_IN_WATER = 78,
    GLOBAL_MSG_ENTITY = 79,
    // From here to slot 89 the slots hold function numbers, read as integers.
    GLOBAL_MAIN_FN = 80,
    GLOBAL_START_FRAME_FN = 81,
    GLOBAL_PLAYER_PRE_THINK_FN = 82,
    GLOBAL_PLAYER_POST_THINK_FN = 83,
    GLOBAL_CLIENT_KILL_FN = 84,
    GLOBAL_CLIENT_CONNECT_FN = 85,
    GLOBAL_PUT_CLIENT_IN_SERVER_FN = 86,
    GLOBAL_CLIENT_DISCONNECT_FN = 87,
    GLOBAL_SET_NEW_PARMS_FN = 88,
    // Run once for each spawned client before a level change, with that client as self; the spawn
    // parameter slots are copied into the client's record straight after it.
    GLOBAL_SET_CHANGE_PARMS_FN = 89,
    SYSTEM_GLOBALS_END = 90, // first slot after the system globals
};

// Fixed entity fields, at these slots of the field area.
enum : uint16_t {
    // The index is kept as a float, as are the solid and move type values. SV_SetUpWorldEntity
    // sets it together with FIELD_MODEL, so that index and name agree.
    FIELD_MODEL_INDEX = 0,
    FIELD_ABS_MIN = 1,
    FIELD_ABS_MAX = 4,
    FIELD_LOCAL_TIME = 7,
    FIELD_LAST_RUN_TIME = 8,
    FIELD_MOVE_TYPE = 9,
    FIELD_SOLID = 10,
    FIELD_ORIGIN = 11,
    // Origin ends at slot 13, and slots 14 to 16 have no name here. Such gaps (also 41, 59, 64,
    // 84, 87, 88 and 93 to 95) are part of the layout and must not be closed up.
    FIELD_VELOCITY = 17,
    FIELD_ANGLES = 20,
    FIELD_ANGULAR_VELOCITY = 23,
    FIELD_CLASSNAME = 26,
    FIELD_MODEL = 27,
    FIELD_FRAME = 28,
    FIELD_SKIN = 29,
    FIELD_EFFECTS = 30,
    FIELD_MINS = 31,
    FIELD_MAXS = 34,
    FIELD_SIZE = 37,
    FIELD_TOUCH = 40,
    FIELD_THINK = 42,
    FIELD_BLOCKED = 43,
    FIELD_NEXT_THINK = 44,
    FIELD_GROUND_ENTITY = 45,
    FIELD_HEALTH = 46,
    FIELD_FRAGS = 47,
    FIELD_WEAPON = 48,
    FIELD_WEAPON_MODEL = 49,
    FIELD_WEAPON_FRAME = 50,
    FIELD_CURRENT_AMMO = 51,
    // Only the first of the four slots has an enumerator; the name table below lists 53 to 55 by
    // number.
    FIELD_AMMO_1 = 52, // .. 55
    FIELD_ITEMS = 56,
    FIELD_TAKE_DAMAGE = 57,
    FIELD_CHAIN = 58,
    FIELD_VIEW_OFFSET = 60,
    FIELD_BUTTON_0 = 63,
    FIELD_BUTTON_2 = 65,
    FIELD_IMPULSE = 66,
    FIELD_FIX_ANGLE = 67,
    FIELD_VIEW_ANGLE = 68,
    FIELD_NET_NAME = 71,
    FIELD_ENEMY = 72,
    FIELD_FLAGS = 73,
    FIELD_COLORMAP = 74,
    FIELD_TEAM = 75,
    FIELD_MAX_HEALTH = 76,
    FIELD_TELEPORT_TIME = 77,
    FIELD_ARMOR_TYPE = 78,
    FIELD_ARMOR_VALUE = 79,
    FIELD_WATER_LEVEL = 80,
    FIELD_WATER_TYPE = 81,
    FIELD_IDEAL_YAW = 82,
    FIELD_YAW_SPEED = 83,
    FIELD_GOAL_ENTITY = 85,
    FIELD_SPAWN_FLAGS = 86,
    FIELD_DAMAGE_TAKEN = 89,
    FIELD_DAMAGE_SAVED = 90,
    FIELD_DAMAGE_INFLICTOR = 91,
    FIELD_OWNER = 92,
    FIELD_MESSAGE = 96,
    FIELD_SOUNDS = 97,
    FIXED_FIELDS_END = 98, // first slot after the fixed fields
};

// A named slot of one of the two tables below.
struct program_slot_name_t {
    const char *name;
    // For a vector, the first of its three slots.
    uint16_t slot;
    // A bare type code without DEF_SAVEGLOBAL, so a definition's type word has to be masked before
    // it is compared with this.
    uint16_t type;
};

// Repeats the slots of the enum above with a name and type, so the two must be changed together.
// The level stat and spawn parameter rows use plain numbers because the enum names only the first
// slot of each run. Being inline, the table is one object shared by all the sources that include
// this header.
inline constexpr program_slot_name_t program_system_globals[] = {
    {"self", GLOBAL_SELF, ev_entity},
    {"other", GLOBAL_OTHER, ev_entity},
    {"world", GLOBAL_WORLD, ev_entity},
    {"time", GLOBAL_TIME, ev_float},
    {"frame_time", GLOBAL_FRAME_TIME, ev_float},
    {"new_missile", GLOBAL_NEW_MISSILE, ev_entity},
    {"force_retouch", GLOBAL_FORCE_RETOUCH, ev_float},
    {"map_name", GLOBAL_MAP_NAME, ev_string},
    {"serverflags", GLOBAL_SERVERFLAGS, ev_float},
    {"level_stat_11", 37, ev_float},
    {"level_stat_12", 38, ev_float},
    {"level_stat_13", 39, ev_float},
    {"level_stat_14", 40, ev_float},
    {"spawn_parm_1", 41, ev_float},
    {"spawn_parm_2", 42, ev_float},
    {"spawn_parm_3", 43, ev_float},
    {"spawn_parm_4", 44, ev_float},
    {"spawn_parm_5", 45, ev_float},
    {"spawn_parm_6", 46, ev_float},
    {"spawn_parm_7", 47, ev_float},
    {"spawn_parm_8", 48, ev_float},
    {"spawn_parm_9", 49, ev_float},
    {"spawn_parm_10", 50, ev_float},
    {"spawn_parm_11", 51, ev_float},
    {"spawn_parm_12", 52, ev_float},
    {"spawn_parm_13", 53, ev_float},
    {"spawn_parm_14", 54, ev_float},
    {"spawn_parm_15", 55, ev_float},
    {"spawn_parm_16", 56, ev_float},
    {"forward_vector", GLOBAL_FORWARD_VECTOR, ev_vector},
    {"up_vector", GLOBAL_UP_VECTOR, ev_vector},
    {"right_vector", GLOBAL_RIGHT_VECTOR, ev_vector},
    {"trace_all_solid", GLOBAL_TRACE_ALL_SOLID, ev_float},
    {"trace_start_solid", GLOBAL_TRACE_START_SOLID, ev_float},
    {"trace_fraction", GLOBAL_TRACE_FRACTION, ev_float},
    {"trace_end_pos", GLOBAL_TRACE_END_POS, ev_vector},
    {"trace_plane_normal", GLOBAL_TRACE_PLANE_NORMAL, ev_vector},
    {"trace_plane_dist", GLOBAL_TRACE_PLANE_DIST, ev_float},
    {"trace_entity", GLOBAL_TRACE_ENTITY, ev_entity},
    {"trace_in_open", GLOBAL_TRACE_IN_OPEN, ev_float},
    {"trace_in_water", GLOBAL_TRACE_IN_WATER, ev_float},
    {"msg_entity", GLOBAL_MSG_ENTITY, ev_entity},
    {"main_fn", GLOBAL_MAIN_FN, ev_function},
    {"start_frame_fn", GLOBAL_START_FRAME_FN, ev_function},
    {"player_pre_think_fn", GLOBAL_PLAYER_PRE_THINK_FN, ev_function},
    {"player_post_think_fn", GLOBAL_PLAYER_POST_THINK_FN, ev_function},
    {"client_kill_fn", GLOBAL_CLIENT_KILL_FN, ev_function},
    {"client_connect_fn", GLOBAL_CLIENT_CONNECT_FN, ev_function},
    {"put_client_in_server_fn", GLOBAL_PUT_CLIENT_IN_SERVER_FN, ev_function},
    {"client_disconnect_fn", GLOBAL_CLIENT_DISCONNECT_FN, ev_function},
    {"set_new_parms_fn", GLOBAL_SET_NEW_PARMS_FN, ev_function},
    {"set_change_parms_fn", GLOBAL_SET_CHANGE_PARMS_FN, ev_function},
};

// In ascending slot order. The unnamed gaps have no row, so a row's index is not its slot:
// "velocity" is row 8 but slot 17.
inline constexpr program_slot_name_t program_fixed_fields[] = {
    {"model_index", FIELD_MODEL_INDEX, ev_float},
    {"abs_min", FIELD_ABS_MIN, ev_vector},
    {"abs_max", FIELD_ABS_MAX, ev_vector},
    {"local_time", FIELD_LOCAL_TIME, ev_float},
    {"last_run_time", FIELD_LAST_RUN_TIME, ev_float},
    {"move_type", FIELD_MOVE_TYPE, ev_float},
    {"solid", FIELD_SOLID, ev_float},
    {"origin", FIELD_ORIGIN, ev_vector},
    {"velocity", FIELD_VELOCITY, ev_vector},
    {"angles", FIELD_ANGLES, ev_vector},
    {"angular_velocity", FIELD_ANGULAR_VELOCITY, ev_vector},
    {"classname", FIELD_CLASSNAME, ev_string},
    {"model", FIELD_MODEL, ev_string},
    {"frame", FIELD_FRAME, ev_float},
    {"skin", FIELD_SKIN, ev_float},
    {"effects", FIELD_EFFECTS, ev_float},
    {"mins", FIELD_MINS, ev_vector},
    {"maxs", FIELD_MAXS, ev_vector},
    {"size", FIELD_SIZE, ev_vector},
    {"touch", FIELD_TOUCH, ev_function},
    {"think", FIELD_THINK, ev_function},
    {"blocked", FIELD_BLOCKED, ev_function},
    {"next_think", FIELD_NEXT_THINK, ev_float},
    {"ground_entity", FIELD_GROUND_ENTITY, ev_entity},
    {"health", FIELD_HEALTH, ev_float},
    {"frags", FIELD_FRAGS, ev_float},
    {"weapon", FIELD_WEAPON, ev_float},
    {"weapon_model", FIELD_WEAPON_MODEL, ev_string},
    {"weapon_frame", FIELD_WEAPON_FRAME, ev_float},
    {"current_ammo", FIELD_CURRENT_AMMO, ev_float},
    {"ammo_1", 52, ev_float},
    {"ammo_2", 53, ev_float},
    {"ammo_3", 54, ev_float},
    {"ammo_4", 55, ev_float},
    {"items", FIELD_ITEMS, ev_float},
    {"take_damage", FIELD_TAKE_DAMAGE, ev_float},
    {"chain", FIELD_CHAIN, ev_entity},
    {"view_offset", FIELD_VIEW_OFFSET, ev_vector},
    {"button_0", FIELD_BUTTON_0, ev_float},
    {"button_2", FIELD_BUTTON_2, ev_float},
    {"impulse", FIELD_IMPULSE, ev_float},
    {"fix_angle", FIELD_FIX_ANGLE, ev_float},
    {"view_angle", FIELD_VIEW_ANGLE, ev_vector},
    {"net_name", FIELD_NET_NAME, ev_string},
    {"enemy", FIELD_ENEMY, ev_entity},
    {"flags", FIELD_FLAGS, ev_float},
    {"colormap", FIELD_COLORMAP, ev_float},
    {"team", FIELD_TEAM, ev_float},
    {"max_health", FIELD_MAX_HEALTH, ev_float},
    {"teleport_time", FIELD_TELEPORT_TIME, ev_float},
    {"armor_type", FIELD_ARMOR_TYPE, ev_float},
    {"armor_value", FIELD_ARMOR_VALUE, ev_float},
    {"water_level", FIELD_WATER_LEVEL, ev_float},
    {"water_type", FIELD_WATER_TYPE, ev_float},
    {"ideal_yaw", FIELD_IDEAL_YAW, ev_float},
    {"yaw_speed", FIELD_YAW_SPEED, ev_float},
    {"goal_entity", FIELD_GOAL_ENTITY, ev_entity},
    {"spawn_flags", FIELD_SPAWN_FLAGS, ev_float},
    {"damage_taken", FIELD_DAMAGE_TAKEN, ev_float},
    {"damage_saved", FIELD_DAMAGE_SAVED, ev_float},
    {"damage_inflictor", FIELD_DAMAGE_INFLICTOR, ev_entity},
    {"owner", FIELD_OWNER, ev_entity},
    {"message", FIELD_MESSAGE, ev_string},
    {"sounds", FIELD_SOUNDS, ev_float},
};

// Record decoding and encoding. p points at the record's first byte; the
// caller has checked that the whole record lies inside the file.
inline void ProgramHeader_Read(const uint8_t *p, program_header_t *h)
{
    // Pairs each word of the file with its member, so decoding does not depend on how the struct
    // is laid out in memory. The order must match the list in ProgramHeader_Write: word 5, at byte
    // 20, is num_globaldefs in both.
    int32_t *w[PROGRAM_HEADER_WORDS] = {&h->version,        &h->header_check,   &h->ofs_statements,
                                        &h->num_statements, &h->ofs_globaldefs, &h->num_globaldefs,
                                        &h->ofs_fielddefs,  &h->num_fielddefs,  &h->ofs_functions,
                                        &h->num_functions,  &h->ofs_strings,    &h->num_strings,
                                        &h->ofs_globals,    &h->num_globals,    &h->field_count};
    for (int i = 0; i < PROGRAM_HEADER_WORDS; i++)
        *w[i] = ReadI32(p + 4 * i);
}

// The inverse of ProgramHeader_Read; p needs room for 60 bytes.
inline void ProgramHeader_Write(uint8_t *p, const program_header_t &h)
{
    const int32_t w[PROGRAM_HEADER_WORDS] = {
        h.version,        h.header_check,  h.ofs_statements, h.num_statements, h.ofs_globaldefs,
        h.num_globaldefs, h.ofs_fielddefs, h.num_fielddefs,  h.ofs_functions,  h.num_functions,
        h.ofs_strings,    h.num_strings,   h.ofs_globals,    h.num_globals,    h.field_count};
    // The conversion to unsigned keeps the bit pattern, so a negative word comes back unchanged
    // through ReadI32.
    for (int i = 0; i < PROGRAM_HEADER_WORDS; i++)
        WriteU32(p + 4 * i, uint32_t(w[i]));
}

// Decodes the words only; the opcode and operands are not checked, and a branch displacement stays
// in its unsigned form.
inline program_statement_t ProgramStatement_Read(const uint8_t *p)
{
    // The braces fill op, a, b and c in declaration order, so reordering the struct's members
    // would silently swap operands.
    return {ReadU16(p), ReadU16(p + 2), ReadU16(p + 4), ReadU16(p + 6)};
}

inline void ProgramStatement_Write(uint8_t *p, const program_statement_t &s)
{
    WriteU16(p, s.op);
    WriteU16(p + 2, s.a);
    WriteU16(p + 4, s.b);
    WriteU16(p + 6, s.c);
}

// The type word keeps its DEF_SAVEGLOBAL bit; callers mask it when they need the code alone.
inline program_def_t ProgramDef_Read(const uint8_t *p)
{
    return {ReadU16(p), ReadU16(p + 2), ReadI32(p + 4)};
}

inline void ProgramDef_Write(uint8_t *p, const program_def_t &d)
{
    WriteU16(p, d.type);
    WriteU16(p + 2, d.ofs);
    WriteU32(p + 4, uint32_t(d.name));
}

// Reads the seven words at offsets 0 to 24 and then the size bytes. The local record starts
// uninitialized, so a member added to the struct must also be filled here.
inline program_function_t ProgramFunction_Read(const uint8_t *p)
{
    program_function_t f;
    f.first_statement = ReadI32(p);
    f.parm_start = ReadI32(p + 4);
    f.locals = ReadI32(p + 8);
    f.profile = ReadI32(p + 12);
    f.name = ReadI32(p + 16);
    f.file = ReadI32(p + 20);
    f.num_parms = ReadI32(p + 24);
    // Single bytes have no byte order and are copied as they are, from offsets 28 to 35, the end
    // of the 36-byte record.
    for (int i = 0; i < MAX_PARMS; i++)
        f.parm_size[i] = p[28 + i];
    return f;
}

// Must use the same offsets as ProgramFunction_Read. The profile count is written as it stands, so
// a caller that wants 0 in the file has to clear it first.
inline void ProgramFunction_Write(uint8_t *p, const program_function_t &f)
{
    WriteU32(p, uint32_t(f.first_statement));
    WriteU32(p + 4, uint32_t(f.parm_start));
    WriteU32(p + 8, uint32_t(f.locals));
    WriteU32(p + 12, uint32_t(f.profile));
    WriteU32(p + 16, uint32_t(f.name));
    WriteU32(p + 20, uint32_t(f.file));
    WriteU32(p + 24, uint32_t(f.num_parms));
    for (int i = 0; i < MAX_PARMS; i++)
        p[28 + i] = f.parm_size[i];
}
