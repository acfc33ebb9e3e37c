// What the builtin files share: reading parameters, leaving results, the
// checked entity and client look-ups, and every builtin by name.
#pragma once

#include <cstring>

#include "clients/client_record.h"
#include "common/vector_math.h"
#include "progs/progs.h"

// ---- Parameters and results ----
inline float PF_Float(int n)
{
    return pr_globals[OFS_PARM(n)].f;
}
inline int32_t PF_Int(int n)
{
    return PR_FloatToInt(pr_globals[OFS_PARM(n)].f);
}
inline vec3 PF_Vector(int n)
{
    vec3 v;
    std::memcpy(v.v, &pr_globals[OFS_PARM(n)], sizeof(v.v));
    return v;
}
// The text of string parameter n; a number that names no text stops the program.
inline const char *PF_String(int n)
{
    return PR_StringAt(pr_globals[OFS_PARM(n)].i);
}

inline void PF_ReturnFloat(float f)
{
    pr_globals[OFS_RETURN].f = f;
}
inline void PF_ReturnVector(const vec3 &v)
{
    std::memcpy(&pr_globals[OFS_RETURN], v.v, sizeof(v.v));
}
inline void PF_ReturnEntity(const edict_t *e)
{
    pr_globals[OFS_RETURN].i = REF_FROM_EDICT(e);
}
inline void PF_ReturnString(const char *text)
{
    pr_globals[OFS_RETURN].i = PR_StringNumber(text);
}

// The entity number of a reference; a reference that names no record of the
// table stops the program.
int PF_EntityNumberOfRef(int32_t ref);
// Entity parameter n, checked.
edict_t *PF_Entity(int n);
int PF_EntityNumber(int n);
// The entity in a global slot (self, msg_entity), checked.
edict_t *PF_GlobalEntity(int slot);
inline edict_t *PF_Self()
{
    return PF_GlobalEntity(GLOBAL_SELF);
}

// The client slot of entity number n (1..32), or null for any other number.
client_record_t *PF_ClientOfNumber(int n);

inline vec3 &PF_EntVec(edict_t *e, int slot)
{
    return *reinterpret_cast<vec3 *>(ED_Vector(e, slot));
}
inline int PF_EntInt(edict_t *e, int slot)
{
    return PR_FloatToInt(ED_Float(e, slot));
}

// The string parameters first .. pr_arg_count - 1 joined into one static
// 256-byte buffer; longer texts are cut at 255 characters.
const char *PF_VarString(int first);
constexpr int PF_VARSTRING_SIZE = 256;

// ---- Module state ----
// Forgets the level-change memory and the check-client row (tests, new server).
void PF_ResetBuiltinState();

// ---- The builtins ----
void PF_unimplemented();
void PF_angle_vectors();
void PF_set_origin();
void PF_set_model();
void PF_set_size();
void PF_break();
void PF_random();
void PF_sound();
void PF_normalize();
void PF_error();
void PF_object_error();
void PF_vector_length();
void PF_vector_to_yaw();
void PF_spawn();
void PF_remove();
void PF_trace_line();
void PF_check_client();
void PF_Find();
void PF_precache_sound();
void PF_precache_model();
void PF_stuff_command();
void PF_find_radius();
void PF_broadcast_print();
void PF_client_print();
void PF_debug_print();
void PF_float_to_string();
void PF_vector_to_string();
void PF_print_all_entities();
void PF_trace_on();
void PF_trace_off();
void PF_print_entity();
void PF_walk_move();
void PF_drop_to_floor();
void PF_light_style();
void PF_to_nearest();
void PF_floor();
void PF_ceil();
void PF_check_bottom();
void PF_point_contents();
void PF_abs();
void PF_aim();
void PF_cvar();
void PF_local_command();
void PF_next_entity();
void PF_change_yaw();
void PF_vector_to_angles();
void PF_Write_Byte();
void PF_Write_Char();
void PF_Write_Short();
void PF_Write_Long();
void PF_Write_Coord();
void PF_Write_Angle();
void PF_Write_String();
void PF_Write_Entity();
void PF_int_remainder();
void PF_move_to_goal();
void PF_precache_file();
void PF_make_static();
void PF_change_level();
void PF_cvar_set();
void PF_center_print();
void PF_ambient_sound();
void PF_set_spawn_parms();
void PF_log_frag();
void PF_info_key();
void PF_string_to_float();
void PF_multicast();
