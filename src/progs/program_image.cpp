// Loading the game program: the file is checked once here, so that the
// interpreter's hot loop can trust every statement operand, branch target,
// function record and definition without further tests.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "clients/server_static.h"
#include "common/checksum.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "progs/interpreter_state.h"
#include "progs/opcodes.h"
#include "progs/progs.h"
#include "sys/error.h"
#include "sys/print.h"

program_statement_t *pr_statements;
program_function_t *pr_functions;
program_def_t *pr_globaldefs;
program_def_t *pr_fielddefs;
char *pr_strings;
slot_t *pr_globals;
int32_t pr_num_statements;
int32_t pr_num_functions;
int32_t pr_num_globaldefs;
int32_t pr_num_fielddefs;
int32_t pr_num_globals;
int32_t pr_strings_size;
int32_t pr_field_count;
uint16_t pr_crc;

int32_t spectator_connect_fn;
int32_t spectator_think_fn;
int32_t spectator_disconnect_fn;

namespace
{

const char *file_name;

// Zero slots after the globals: returning the last slot copies three, and
// entering a function with up to 8 locals saves 8 slots from its first.
constexpr int32_t GLOBALS_PADDING = 8;

[[noreturn]] __attribute__((format(printf, 1, 2))) void Refuse(const char *format, ...)
{
    char fault[256];
    va_list args;
    va_start(args, format);
    vsnprintf(fault, sizeof(fault), format, args);
    va_end(args);
    SV_Error("PR_LoadProgs: %s: %s", file_name, fault);
}

// A table of count records of record_size bytes at offset must lie inside the file.
void CheckTable(int32_t offset, int32_t count, int32_t record_size, int32_t file_size,
                const char *what)
{
    if (offset < 0 || count < 0 ||
        int64_t(offset) + int64_t(count) * record_size > int64_t(file_size))
        Refuse("%s outside the file", what);
}

void CheckHeader(const program_header_t &h, int32_t size)
{
    CheckTable(h.ofs_statements, h.num_statements, PROGRAM_STATEMENT_SIZE, size, "statements");
    CheckTable(h.ofs_globaldefs, h.num_globaldefs, PROGRAM_DEF_SIZE, size, "global definitions");
    CheckTable(h.ofs_fielddefs, h.num_fielddefs, PROGRAM_DEF_SIZE, size, "field definitions");
    CheckTable(h.ofs_functions, h.num_functions, PROGRAM_FUNCTION_SIZE, size, "functions");
    CheckTable(h.ofs_strings, h.num_strings, 1, size, "string area");
    CheckTable(h.ofs_globals, h.num_globals, 4, size, "globals");
    // The server reads and writes the system globals and fixed fields by slot number.
    if (h.num_globals < SYSTEM_GLOBALS_END)
        Refuse("%i globals, the server needs %i", h.num_globals, int(SYSTEM_GLOBALS_END));
    if (h.field_count < FIXED_FIELDS_END)
        Refuse("%i entity fields, the server needs %i", h.field_count, int(FIXED_FIELDS_END));
    // Entity references and pointers are 32-bit byte offsets into the edict table.
    int64_t stride = (EDICT_HEADER_SIZE + 4 * int64_t(h.field_count) + 7) & ~int64_t(7);
    if (stride * MAX_EDICTS > INT32_MAX) Refuse("%i entity fields are too many", h.field_count);
}

// The tables are copied out of the file into aligned level memory, each word
// read through the little-endian helpers; the string area is used in place.
template <class T> T *NewTable(int32_t count, const char *name)
{
    return static_cast<T *>(Hunk_Alloc(int32_t(sizeof(T)) * count, name));
}

void ReadTables(const uint8_t *file, const program_header_t &h)
{
    pr_num_statements = h.num_statements;
    pr_num_functions = h.num_functions;
    pr_num_globaldefs = h.num_globaldefs;
    pr_num_fielddefs = h.num_fielddefs;
    pr_num_globals = h.num_globals;
    pr_field_count = h.field_count;
    pr_strings_size = h.num_strings;
    pr_strings = reinterpret_cast<char *>(const_cast<uint8_t *>(file)) + h.ofs_strings;
    pr_edict_size = (EDICT_HEADER_SIZE + 4 * h.field_count + 7) & ~7;

    pr_statements = NewTable<program_statement_t>(h.num_statements, "prstmts");
    for (int32_t i = 0; i < h.num_statements; i++)
        pr_statements[i] = ProgramStatement_Read(file + h.ofs_statements + 8 * i);
    pr_functions = NewTable<program_function_t>(h.num_functions, "prfuncs");
    for (int32_t i = 0; i < h.num_functions; i++) {
        pr_functions[i] = ProgramFunction_Read(file + h.ofs_functions + 36 * i);
        pr_functions[i].profile = 0;
    }
    pr_globaldefs = NewTable<program_def_t>(h.num_globaldefs, "prgdefs");
    for (int32_t i = 0; i < h.num_globaldefs; i++)
        pr_globaldefs[i] = ProgramDef_Read(file + h.ofs_globaldefs + 8 * i);
    pr_fielddefs = NewTable<program_def_t>(h.num_fielddefs, "prfdefs");
    for (int32_t i = 0; i < h.num_fielddefs; i++) {
        pr_fielddefs[i] = ProgramDef_Read(file + h.ofs_fielddefs + 8 * i);
        if (pr_fielddefs[i].type & DEF_SAVEGLOBAL)
            SV_Error("PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");
    }
    pr_globals = NewTable<slot_t>(h.num_globals + GLOBALS_PADDING, "prglobal");
    for (int32_t i = 0; i < h.num_globals; i++)
        pr_globals[i].i = ReadI32(file + h.ofs_globals + 4 * i);
}

// Every text the program names must end inside the string area.
void CheckStrings()
{
    if (pr_strings_size < 1 || pr_strings[pr_strings_size - 1] != '\0')
        Refuse("the string area does not end with a zero byte");
}

void CheckName(int32_t name, const char *what, int32_t index)
{
    if (name < 0 || name >= pr_strings_size)
        Refuse("%s %i has its name outside the string area", what, index);
}

void CheckDefinitions(const program_def_t *defs, int32_t count, int32_t slots, const char *what)
{
    for (int32_t i = 0; i < count; i++) {
        CheckName(defs[i].name, what, i);
        int size = ProgramTypeSize(defs[i].type & DEF_TYPE_MASK);
        if (defs[i].ofs + size > slots)
            Refuse("%s %i (%s) lies outside its %i slots", what, i, pr_strings + defs[i].name,
                   slots);
    }
}

void CheckFunctions()
{
    for (int32_t i = 0; i < pr_num_functions; i++) {
        const program_function_t &f = pr_functions[i];
        CheckName(f.name, "function", i);
        CheckName(f.file, "function", i);
        const char *name = pr_strings + f.name;
        // A builtin: its number, the negation, is checked when called; the
        // lowest int32 has none.
        if (f.first_statement == INT32_MIN) Refuse("function %s has a bad builtin number", name);
        if (f.first_statement < 0) continue;
        if (f.first_statement >= pr_num_statements)
            Refuse("function %s starts outside the statements", name);
        if (f.parm_start < 0 || f.locals < 0 ||
            int64_t(f.parm_start) + f.locals > int64_t(pr_num_globals))
            Refuse("function %s has its locals outside the globals", name);
        if (f.num_parms < 0 || f.num_parms > MAX_PARMS)
            Refuse("function %s has %i parameters", name, f.num_parms);
        int64_t parm_slots = 0;
        for (int p = 0; p < f.num_parms; p++) {
            if (f.parm_size[p] > 3) Refuse("function %s has a bad parameter size", name);
            parm_slots += f.parm_size[p];
        }
        if (f.parm_start + parm_slots > pr_num_globals)
            Refuse("function %s has its parameters outside the globals", name);
    }
}

// Slots that an operand of the given type must have inside the globals. A
// return copies three slots from any value; a float returned from the last
// slot reads the two padding slots after the globals.
int OperandSlots(const opcode_operand_t &operand)
{
    return operand.type == ev_vector ? 3 : 1;
}

void CheckStatement(int32_t index, int32_t first, int32_t end)
{
    const program_statement_t &s = pr_statements[index];
    const opcode_info_t *info = Opcode_Info(s.op);
    if (!info) return; // an unknown opcode stops the program when it is reached
    const uint16_t operands[3] = {s.a, s.b, s.c};
    for (int k = 0; k < 3; k++) {
        const opcode_operand_t &operand = info->operand[k];
        if (operand.kind == OPK_GLOBAL || operand.kind == OPK_OPTIONAL) {
            if (operands[k] + OperandSlots(operand) > pr_num_globals)
                Refuse("statement %i (%s) names global %i outside the globals", index,
                       info->mnemonic, operands[k]);
        } else if (operand.kind == OPK_BRANCH) {
            int32_t target = index + int16_t(operands[k]);
            if (target < first || target >= end)
                Refuse("statement %i (%s) branches outside its function", index, info->mnemonic);
        }
    }
}

// Statements are checked function by function: a function's statements run
// from its first statement to the next function's first statement, and its
// branches must stay among them.
void CheckStatements()
{
    if (pr_num_statements == 0) return;
    int32_t mark = Hunk_HighMark();
    auto *starts = static_cast<uint8_t *>(Hunk_HighAllocName(pr_num_statements, "prstarts"));
    for (int32_t i = 0; i < pr_num_functions; i++)
        if (pr_functions[i].first_statement >= 0) starts[pr_functions[i].first_statement] = 1;
    int32_t first = 0;
    while (first < pr_num_statements) {
        int32_t end = first + 1;
        while (end < pr_num_statements && !starts[end])
            end++;
        for (int32_t i = first; i < end; i++)
            CheckStatement(i, first, end);
        first = end;
    }
    Hunk_FreeToHighMark(mark);
    // Execution must not run off the end of the table.
    uint16_t last = pr_statements[pr_num_statements - 1].op;
    if (last != OP_DONE && last != OP_RETURN && last != OP_GOTO)
        Refuse("the last statement can run past the end of the program");
}

int32_t FunctionNumber(const char *name)
{
    program_function_t *f = ED_FindFunction(name);
    return f ? int32_t(f - pr_functions) : 0;
}

} // namespace

void PR_LoadProgsFromMemory(const char *name, uint8_t *file, int32_t size)
{
    file_name = name;
    ED_ClearFieldCache();
    Con_DevPrint("Programs occupy %iK.\n", size / 1024);
    pr_crc = CRC16_Block(file, size);
    char crc_text[16];
    snprintf(crc_text, sizeof(crc_text), "%i", int(pr_crc));
    Info_SetStarValue(server_static.info, "*progs", crc_text, MAX_SERVERINFO_STRING);

    if (size < PROGRAM_HEADER_SIZE) Refuse("the file is too short for its header");
    program_header_t h;
    ProgramHeader_Read(file, &h);
    if (h.version != PROG_VERSION)
        SV_Error("progs.dat has wrong version number (%i should be %i)", h.version, PROG_VERSION);
    if (h.header_check != PROG_HEADER_CHECK)
        SV_Error("You must have the progs.dat from Korvath installed");
    CheckHeader(h, size);

    PR_ResetStrings();
    PR_ResetInterpreter();
    ReadTables(file, h);
    CheckStrings();
    CheckDefinitions(pr_globaldefs, pr_num_globaldefs, pr_num_globals, "global definition");
    CheckDefinitions(pr_fielddefs, pr_num_fielddefs, pr_field_count, "field definition");
    CheckFunctions();
    CheckStatements();
    PR_BuildExecutionTables();

    spectator_connect_fn = FunctionNumber("SpectatorConnect");
    spectator_think_fn = FunctionNumber("SpectatorThink");
    spectator_disconnect_fn = FunctionNumber("SpectatorDisconnect");
}

void PR_LoadProgs()
{
    ED_ClearFieldCache();
    const char *name = "mpprogs.dat";
    uint8_t *file = COM_LoadFileToHunk(name);
    if (!file) {
        name = "progs.dat";
        file = COM_LoadFileToHunk(name);
    }
    if (!file) SV_Error("PR_LoadProgs: couldn't load progs.dat");
    PR_LoadProgsFromMemory(name, file, com_found_size);
}
