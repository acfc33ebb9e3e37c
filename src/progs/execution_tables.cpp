// What the loader works out once from the checked program so that the
// interpreter's loop decodes nothing at run time: a call plan per function
// and the executable copy of the statements.
#include "common/hunk.h"
#include "progs/interpreter_state.h"

pr_call_plan_t *pr_call_plans;
program_statement_t *pr_code;

namespace
{

// A parameter of size 0 fills no slot; one of size 2 (only 1 and 3 are
// made by the compiler, the loader accepts up to 3) its first two.
pr_call_plan_t CallPlan(program_function_t &f)
{
    pr_call_plan_t plan{};
    plan.function = &f;
    plan.first = f.first_statement < 0 ? nullptr : pr_code + f.first_statement;
    plan.first_statement = f.first_statement;
    plan.parm_start = f.parm_start;
    plan.locals = f.locals;
    plan.one_slot_parms = PR_MIXED_PARMS;
    if (f.first_statement < 0) return plan;
    bool one_slot_each = true;
    for (int p = 0; p < f.num_parms; p++) {
        one_slot_each = one_slot_each && f.parm_size[p] == 1;
        for (int k = 0; k < f.parm_size[p]; k++)
            plan.parm_from[plan.parm_slots++] = uint8_t(3 * p + k);
    }
    if (one_slot_each) plan.one_slot_parms = uint8_t(f.num_parms);
    return plan;
}

bool IsOneSlotStore(uint16_t op)
{
    return op == OP_STORE_F || op == OP_STORE_S || op == OP_STORE_ENT || op == OP_STORE_FLD ||
           op == OP_STORE_FNC;
}

bool IsCall(uint16_t op)
{
    return op >= OP_CALL0 && op <= OP_CALL8;
}

// Marks the one-slot stores right before each call (up to the last 8 of
// them) as one run. Fusing changes no result: the run does exactly what the
// statements do one by one, and a branch into the middle of a run meets the
// plain statements there.
void FuseArgumentStores()
{
    for (int32_t i = 0; i < pr_num_statements; i++) {
        if (!IsCall(pr_statements[i].op)) continue;
        int32_t first = i;
        while (first > 0 && i - first < PR_MAX_FUSED_STORES &&
               IsOneSlotStore(pr_statements[first - 1].op))
            first--;
        if (first == i) continue;
        pr_code[first].op = uint16_t(OPX_STORES_CALL + (i - first) - 1);
    }
}

// The fused form of a float comparison, or 0 for any other opcode.
uint16_t ComparisonBranch(uint16_t op)
{
    static const uint16_t comparisons[] = {
#define KORVATH_FUSED_OPCODE(name, compare) OP_##name,
        KORVATH_FUSED_COMPARISONS(KORVATH_FUSED_OPCODE)
#undef KORVATH_FUSED_OPCODE
    };
    for (uint16_t k = 0; k < sizeof(comparisons) / sizeof(comparisons[0]); k++)
        if (comparisons[k] == op) return uint16_t(OPX_FIRST_BRANCH + 2 * k);
    return 0;
}

// Marks each float comparison whose result the next statement, an IF or
// IFNOT, tests. As with the stores, a branch to the IF meets the plain IF.
void FuseComparisonBranches()
{
    for (int32_t i = 0; i + 1 < pr_num_statements; i++) {
        const program_statement_t &next = pr_statements[i + 1];
        uint16_t fused = ComparisonBranch(pr_statements[i].op);
        if (fused && (next.op == OP_IF || next.op == OP_IFNOT) && next.a == pr_statements[i].c)
            pr_code[i].op = uint16_t(fused + (next.op == OP_IFNOT));
    }
}

void BuildCode()
{
    pr_code = static_cast<program_statement_t *>(
        Hunk_Alloc(int32_t(sizeof(program_statement_t)) * pr_num_statements, "prcode"));
    for (int32_t i = 0; i < pr_num_statements; i++) {
        pr_code[i] = pr_statements[i];
        if (pr_code[i].op >= OP_COUNT) pr_code[i].op = OPX_BAD;
    }
    FuseArgumentStores();
    FuseComparisonBranches();
}

} // namespace

void PR_BuildExecutionTables()
{
    BuildCode();
    pr_call_plans = static_cast<pr_call_plan_t *>(
        Hunk_Alloc(int32_t(sizeof(pr_call_plan_t)) * pr_num_functions, "prcalls"));
    for (int32_t i = 0; i < pr_num_functions; i++)
        pr_call_plans[i] = CallPlan(pr_functions[i]);
}
