// The interpreter's call stack, shared by the hot loop and the error report,
// and what the loader works out for each function so a call does no decoding.
#pragma once

#include "progs/progs.h"

struct pr_stack_entry_t {
    int32_t statement;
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
    const program_statement_t *first; // the first statement; null for a builtin
    int32_t first_statement;          // below 0: a builtin
    int32_t parm_start;
    int32_t locals;
    int32_t parm_slots; // the slots the parameters fill, 0 .. 3 * MAX_PARMS
    uint8_t parm_from[3 * MAX_PARMS];
};

// One plan per function, in function number order (valid after PR_LoadProgs).
extern pr_call_plan_t *pr_call_plans;
// Fills pr_call_plans from the checked function records (the loader).
void PR_BuildCallPlans();
