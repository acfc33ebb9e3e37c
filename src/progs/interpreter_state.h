// The interpreter's call stack, shared by the hot loop and the error report.
#pragma once

#include "progs/progs.h"

struct pr_stack_entry_t {
    int32_t statement;
    program_function_t *function;
};

// One entry more than the depth limit: the stack trace records the current
// function above the deepest saved one.
extern pr_stack_entry_t pr_call_stack[PR_MAX_CALL_DEPTH + 1];
