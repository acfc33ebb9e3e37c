// The table of builtin numbers and the helpers every builtin uses.
#include <cstdio>

#include "clients/server_static.h"
#include "progs/builtins.h"
#include "progs/builtins_internal.h"
#include "progs/level_state.h"

namespace
{

// In number order, 0 .. 82.
const builtin_t builtin_table[PR_BUILTIN_COUNT] = {
    PF_unimplemented,      // 0
    PF_angle_vectors,      // 1
    PF_set_origin,         // 2
    PF_set_model,          // 3
    PF_set_size,           // 4
    PF_unimplemented,      // 5
    PF_break,              // 6
    PF_random,             // 7
    PF_sound,              // 8
    PF_normalize,          // 9
    PF_error,              // 10
    PF_object_error,       // 11
    PF_vector_length,      // 12
    PF_vector_to_yaw,      // 13
    PF_spawn,              // 14
    PF_remove,             // 15
    PF_trace_line,         // 16
    PF_check_client,       // 17
    PF_Find,               // 18
    PF_precache_sound,     // 19
    PF_precache_model,     // 20
    PF_stuff_command,      // 21
    PF_find_radius,        // 22
    PF_broadcast_print,    // 23
    PF_client_print,       // 24
    PF_debug_print,        // 25
    PF_float_to_string,    // 26
    PF_vector_to_string,   // 27
    PF_print_all_entities, // 28
    PF_trace_on,           // 29
    PF_trace_off,          // 30
    PF_print_entity,       // 31
    PF_walk_move,          // 32
    PF_unimplemented,      // 33
    PF_drop_to_floor,      // 34
    PF_light_style,        // 35
    PF_to_nearest,         // 36
    PF_floor,              // 37
    PF_ceil,               // 38
    PF_unimplemented,      // 39
    PF_check_bottom,       // 40
    PF_point_contents,     // 41
    PF_unimplemented,      // 42
    PF_abs,                // 43
    PF_aim,                // 44
    PF_cvar,               // 45
    PF_local_command,      // 46
    PF_next_entity,        // 47
    PF_unimplemented,      // 48
    PF_change_yaw,         // 49
    PF_unimplemented,      // 50
    PF_vector_to_angles,   // 51
    PF_Write_Byte,         // 52
    PF_Write_Char,         // 53
    PF_Write_Short,        // 54
    PF_Write_Long,         // 55
    PF_Write_Coord,        // 56
    PF_Write_Angle,        // 57
    PF_Write_String,       // 58
    PF_Write_Entity,       // 59
    PF_unimplemented,      // 60
    PF_unimplemented,      // 61
    PF_unimplemented,      // 62
    PF_unimplemented,      // 63
    PF_unimplemented,      // 64
    PF_unimplemented,      // 65
    PF_int_remainder,      // 66
    PF_move_to_goal,       // 67
    PF_precache_file,      // 68
    PF_make_static,        // 69
    PF_change_level,       // 70
    PF_unimplemented,      // 71
    PF_cvar_set,           // 72
    PF_center_print,       // 73
    PF_ambient_sound,      // 74
    PF_precache_model,     // 75
    PF_precache_sound,     // 76
    PF_precache_file,      // 77
    PF_set_spawn_parms,    // 78
    PF_log_frag,           // 79
    PF_info_key,           // 80
    PF_string_to_float,    // 81
    PF_multicast,          // 82
};

// Holds the text PF_VarString returns. Each call overwrites it, so a caller has to use the result
// before joining another.
char var_string[PF_VARSTRING_SIZE];

} // namespace

// Copies the constant table into pr_builtins slot by slot, so a builtin's number is its position
// in builtin_table; moving a row changes which function a program's call reaches.
void PR_InitBuiltins()
{
    for (int i = 0; i < PR_BUILTIN_COUNT; i++)
        pr_builtins[i] = builtin_table[i];
    PF_ResetBuiltinState();
}

void PF_unimplemented()
{
    PR_RunError("unimplemented bulitin");
}

// Turns a byte offset into the table into a record number. With records of 1200 bytes, 2400 gives
// 2, while 2404 falls inside a record and is an error. The size is tested before the division, and
// the sign separately, because -1200 % 1200 is also 0. The bound is max_edicts, not num_edicts, so
// a free or not yet used record passes.
int PF_EntityNumberOfRef(int32_t ref)
{
    // The same test as the interpreter's: a whole record inside the table.
    if (!sv.edicts || pr_edict_size <= 0 || ref < 0 || ref % pr_edict_size != 0 ||
        ref / pr_edict_size >= sv.max_edicts)
        PR_RunError("bad entity reference %i", ref);
    return ref / pr_edict_size;
}

int PF_EntityNumber(int n)
{
    return PF_EntityNumberOfRef(pr_globals[OFS_PARM(n)].i);
}

edict_t *PF_Entity(int n)
{
    return EDICT_NUM(PF_EntityNumber(n));
}

edict_t *PF_GlobalEntity(int slot)
{
    return EDICT_NUM(PF_EntityNumberOfRef(pr_globals[slot].i));
}

// Entity n belongs to clients[n - 1], since entity 0 is the world. Other numbers give null, which
// callers must handle; a non-null result does not say that the slot is in use.
client_record_t *PF_ClientOfNumber(int n)
{
    if (n < 1 || n > MAX_CLIENTS) return nullptr;
    return &server_static.clients[n - 1];
}

// Joins the passed parameters from first on into one text. Parameters beyond the argument count
// are skipped, because their slots may hold values of earlier calls.
const char *PF_VarString(int first)
{
    size_t used = 0;
    // Gives an empty text when no parameter is left to join, instead of the text of the previous
    // call.
    var_string[0] = '\0';
    for (int i = first; i < pr_arg_count && i < MAX_PARMS; i++) {
        const char *text = PF_String(i);
        // One byte stays reserved for the terminator. Text that does not fit is cut without an
        // error: with 10 bytes of room, a text of 15 adds its first 10 and later ones add nothing.
        size_t room = sizeof(var_string) - 1 - used;
        size_t length = std::strlen(text);
        if (length > room) length = room;
        std::memcpy(var_string + used, text, length);
        used += length;
        // memcpy leaves out the terminator, so it is set again after each piece.
        var_string[used] = '\0';
    }
    return var_string;
}
