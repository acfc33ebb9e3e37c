// The loaded game program: its tables, look-ups of definitions, string
// numbers, the interpreter and the entity text and printouts.
#pragma once

#include <cstdint>

#include "progs/edict.h"
#include "progs/program_format.h"

// ---- The program image (valid after PR_LoadProgs) ----
extern program_statement_t *pr_statements;
extern program_function_t *pr_functions;
extern program_def_t *pr_globaldefs;
extern program_def_t *pr_fielddefs;
extern char *pr_strings;
extern slot_t *pr_globals;
extern int32_t pr_num_statements;
extern int32_t pr_num_functions;
extern int32_t pr_num_globaldefs;
extern int32_t pr_num_fielddefs;
extern int32_t pr_num_globals;
extern int32_t pr_strings_size;
extern int32_t pr_field_count;
extern uint16_t pr_crc;

// Optional spectator functions, 0 when the program has none.
extern int32_t spectator_connect_fn;
extern int32_t spectator_think_fn;
extern int32_t spectator_disconnect_fn;

inline float &PR_GlobalFloat(int slot)
{
    return pr_globals[slot].f;
}
inline int32_t &PR_GlobalInt(int slot)
{
    return pr_globals[slot].i;
}
inline float *PR_GlobalVector(int slot)
{
    return &pr_globals[slot].f;
}

// Registers "edict", "edicts", "edictcount" and "profile".
void PR_Init();
// Loads "mpprogs.dat" or else "progs.dat" into level memory and checks it.
void PR_LoadProgs();
// Checks and installs a program file already in level memory (PR_LoadProgs
// after the file load; tests). The bytes must stay: strings are used in place.
// name appears in the refusal messages.
void PR_LoadProgsFromMemory(const char *name, uint8_t *file, int32_t size);

// ---- Definitions ----
program_def_t *ED_FindField(const char *name);
program_def_t *ED_FindGlobal(const char *name);
program_function_t *ED_FindFunction(const char *name);
program_def_t *ED_FieldAtOfs(int slot);
program_def_t *ED_GlobalAtOfs(int slot);
slot_t *ED_FieldValueByName(edict_t *e, const char *name);
// Empties the two-entry field-name cache of ED_FieldValueByName.
void ED_ClearFieldCache();
// Searches made by ED_FieldValueByName since the last cache clear (tests).
extern int ed_field_cache_misses;

// ---- Strings ----
constexpr int MAX_PRSTR = 1024;
// The text of a string number; stops the program (PR_RunError) on a number
// that names no text.
const char *PR_StringAt(int32_t n);
// The same without stopping: null for a number that names no text.
const char *PR_StringAtOrNull(int32_t n);
int32_t PR_StringNumber(const char *text);
// Entries in use in the run-time string table ("status").
int32_t PR_RuntimeStringCount();
// Forgets the run-time string table and the level text pools.
void PR_ResetStrings();
// Allocates `bytes` of level memory for the texts of ED_CopyEscapedString
// (entity text parsing reserves the length of the text it parses).
void PR_ReserveLevelStrings(int32_t bytes);
// Level memory for one text of `bytes` bytes: from the reserved pool when it
// has room, else a hunk block of its own.
char *PR_AllocLevelString(int32_t bytes);

// ---- Interpreter ----
constexpr int PR_MAX_CALL_DEPTH = 32;
constexpr int PR_LOCAL_STACK_SIZE = 2048;
constexpr int PR_RUNAWAY_LIMIT = 100000;
constexpr int PR_BUILTIN_COUNT = 83;

using builtin_t = void (*)();
// Filled by the builtin module; an empty entry stops the program when called.
extern builtin_t pr_builtins[PR_BUILTIN_COUNT];

extern program_function_t *pr_current_function;
extern int32_t pr_current_statement;
extern int32_t pr_call_depth;
extern int32_t pr_local_stack_used;
extern bool pr_trace;
extern int32_t pr_arg_count;

void PR_ExecuteProgram(int32_t function_number);
[[noreturn]] void PR_RunError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void PR_PrintStatement(const program_statement_t *s);
void PR_StackTrace();
void PR_Profile_f();
// Empties the call and local stacks (tests; before a new program).
void PR_ResetInterpreter();

// ---- Entity text and printouts ----
void ED_LoadFromFile(const char *text);
const char *ED_ParseEdict(const char *text, edict_t *e);
bool ED_ParseFieldValue(slot_t *base, const program_def_t *def, const char *text);
char *ED_CopyEscapedString(const char *text);
// The leading decimal number of a text (blanks, an optional sign, digits and
// an optional fraction), 0 when it starts with none: entity text values and
// the program's string-to-number builtin. Hexadecimal, "inf" and "nan" give 0.
float ED_ParseDecimal(const char *text);
const char *PR_ValueText(int type, const slot_t *value);
void ED_Print(edict_t *e);
void ED_PrintNum(int n);
void ED_PrintEdicts();
void ED_PrintEdict_f();
void ED_PrintEdicts_f();
void ED_Count_f();
// Called after each spawn function; level spawning replaces it with the
// sign-on flush once that exists.
extern void (*ed_after_spawn)();

// A float truncated toward zero to an integer, saturating outside the int32
// range and 0 for NaN (program values are never trusted to be in range).
inline int32_t PR_FloatToInt(float f)
{
    if (!(f == f)) return 0;
    if (f >= 2147483647.0f) return INT32_MAX;
    if (f <= -2147483648.0f) return INT32_MIN;
    return int32_t(f);
}
