// Program faults: the statement listing, the stack trace and the stop.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "progs/interpreter_state.h"
#include "progs/opcodes.h"
#include "progs/progs.h"
#include "sys/error.h"
#include "sys/print.h"

namespace
{

// Reports a fault in the running program and stops it. PR_RunError formats the message, lists the
// current statement through PR_PrintStatement, then the callers through PR_StackTrace, and ends in
// SV_Error. in_run_error stays set from the first fault until PR_ClearRunError; until then another
// fault gets only the bare stop.
constexpr int DESCRIPTION_WIDTH = 20;
constexpr int OPCODE_NAME_WIDTH = 10;

// "%i(name)value" of a global slot, padded to 20 characters, then a blank.
const char *GlobalDescription(int slot, bool with_value)
{
    // Shared by all calls, so each result must be printed before the next call; this is why
    // operands are printed one by one.
    static char line[512];
    const program_def_t *def = ED_GlobalAtOfs(slot);
    int n;
    if (!def)
        n = snprintf(line, sizeof(line), "%i(?]", slot);
    else if (with_value)
        n = snprintf(line, sizeof(line), "%i(%s)%s", slot, pr_strings + def->name,
                     PR_ValueText(def->type, &pr_globals[slot]));
    else
        n = snprintf(line, sizeof(line), "%i(%s)", slot, pr_strings + def->name);
    // A cut description keeps room for the blank and the terminator.
    if (n < 0) n = 0;
    // snprintf returns the uncut length: 600 becomes 510, which puts the blank at 510 and the
    // terminator at 511.
    if (n > int(sizeof(line)) - 2) n = int(sizeof(line)) - 2;
    while (n < DESCRIPTION_WIDTH)
        line[n++] = ' ';
    line[n++] = ' ';
    line[n] = '\0';
    return line;
}

bool in_run_error;

} // namespace

void PR_ClearRunError()
{
    in_run_error = false;
}

void PR_PrintStatement(const program_statement_t *s)
{
    if (s->op < OP_COUNT) {
        const char *name = opcode_table[s->op].printed;
        Con_Print("%s ", name);
        for (size_t i = std::strlen(name); i < OPCODE_NAME_WIDTH; i++)
            Con_Print(" ");
    }
    if (s->op == OP_IF || s->op == OP_IFNOT) {
        // Read as signed 16 bits, so 0xFFFD prints as a backward branch of -3.
        Con_Print("%sbranch %i", GlobalDescription(s->a, true), int(int16_t(s->b)));
    } else if (s->op == OP_GOTO) {
        Con_Print("branch %i", int(int16_t(s->a)));
    } else if (s->op >= OP_STORE_F && s->op <= OP_STORE_FNC) {
        Con_Print("%s", GlobalDescription(s->a, true));
        Con_Print("%s", GlobalDescription(s->b, false));
    } else {
        // An operand of 0 counts as unused and is left out.
        if (s->a) Con_Print("%s", GlobalDescription(s->a, true));
        if (s->b) Con_Print("%s", GlobalDescription(s->b, true));
        if (s->c) Con_Print("%s", GlobalDescription(s->c, false));
    }
    Con_Print("\n");
}

void PR_StackTrace()
{
    if (pr_call_depth <= 0) {
        Con_Print("<NO STACK>\n");
        return;
    }
    // The running function goes into the entry above its callers, so the loop prints it first.
    pr_call_stack[pr_call_depth].function = pr_current_function;
    for (int i = pr_call_depth; i >= 0; i--) {
        const program_function_t *f = pr_call_stack[i].function;
        if (!f)
            Con_Print("<NO FUNCTION>\n");
        else
            Con_Print("%12s : %s\n", pr_strings + f->file, pr_strings + f->name);
    }
}

void PR_RunError(const char *format, ...)
{
    // A fault while reporting a fault (a bad value in the listing) goes straight to the stop.
    if (in_run_error) SV_Error("Program error");
    // Must be set before the listing starts, since the listing itself can fault.
    in_run_error = true;

    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);

    if (pr_current_statement >= 0 && pr_current_statement < pr_num_statements)
        PR_PrintStatement(&pr_statements[pr_current_statement]);
    PR_StackTrace();
    Con_Print("%s\n", message);
    // Cleared only after the trace has used it, and before SV_Error, which does not return here.
    pr_call_depth = 0;
    SV_Error("Program error");
}
