// The interpreter's call stack, shared by the hot loop and the error report,
// and what the loader works out so that the loop decodes nothing twice: a
// call plan per function and the executable copy of the statements.
#pragma once

#include "progs/opcodes.h"
#include "progs/progs.h"

struct pr_stack_entry_t {
    const program_statement_t *call; // in pr_code: the call to continue after
    program_function_t *function;
};

// One entry more than the depth limit: the stack trace records the current
// function above the deepest saved one.
extern pr_stack_entry_t pr_call_stack[PR_MAX_CALL_DEPTH + 1];

// A function record as a call uses it. The arguments arrive three slots
// apart from OFS_PARM0 and are packed from parm_start: argument slot j comes
// from parameter slot parm_from[j] (counted from OFS_PARM0).
struct pr_call_plan_t {
    program_function_t *function;
    const program_statement_t *first; // the first statement in pr_code; null for a builtin
    int32_t first_statement;          // below 0: a builtin
    int32_t parm_start;
    int32_t locals;
    int32_t parm_slots; // the slots the parameters fill, 0 .. 3 * MAX_PARMS
    uint8_t parm_from[3 * MAX_PARMS];
    // The number of parameters when each fills one slot (slot j from
    // parameter slot 3 * j): the common case, copied without reading
    // parm_from. PR_MIXED_PARMS otherwise.
    uint8_t one_slot_parms;
    uint8_t unused[7];
};
// A power of two, so a call finds the plan of a function number with a shift.
static_assert(sizeof(pr_call_plan_t) == 64);

constexpr uint8_t PR_MIXED_PARMS = MAX_PARMS + 1;

// One plan per function, in function number order (valid after PR_LoadProgs).
extern pr_call_plan_t *pr_call_plans;

constexpr int PR_MAX_FUSED_STORES = 8;

// The opcodes of pr_code beyond the file's. The loop dispatches on them
// without a range test.
enum : uint16_t {
    // A statement whose opcode is outside the table: the fault when reached.
    OPX_BAD = OP_COUNT,
    // The first of n one-slot stores (n = 1 .. 8) that run straight into a
    // call statement: they and the call run as one dispatch. One opcode per
    // n, OPX_STORES_CALL + n - 1.
    OPX_STORES_CALL,
    // A float comparison followed by an IF or IFNOT that tests its result:
    // two opcodes (IF, IFNOT) per comparison, in the order of
    // KORVATH_FUSED_COMPARISONS.
    OPX_FIRST_BRANCH = OPX_STORES_CALL + PR_MAX_FUSED_STORES,
    OPX_COUNT = OPX_FIRST_BRANCH + 2 * 6
};
// X(opcode name, C++ comparison)
#define KORVATH_FUSED_COMPARISONS(X)                                                               \
    X(LT, <)                                                                                       \
    X(LE, <=)                                                                                      \
    X(GT, >)                                                                                       \
    X(GE, >=)                                                                                      \
    X(EQ_F, ==)                                                                                    \
    X(NE_F, !=)
// The statements as the loop runs them, index for index the same as
// pr_statements and with the same operands; only opcodes differ, as above.
// Listings and fault reports read pr_statements.
extern program_statement_t *pr_code;

// Fills pr_call_plans and pr_code from the checked function records and
// statements (the loader).
void PR_BuildExecutionTables();

// Forgets that a program fault is being reported (PR_ResetInterpreter).
void PR_ClearRunError();
