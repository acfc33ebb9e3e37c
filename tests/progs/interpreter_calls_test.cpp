// Program calls: exactly the callee's slots are saved and restored, the
// arguments land packed by their sizes, and the stores that place the
// arguments right before a call act exactly as the same statements one by one.
#include <string>
#include <vector>

#include "progs_fixture.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

using InterpreterCallTest = ProgsTest;

// Every size class of the slot copy: none, single, pairs, the overlapping
// moves of 4 to 8, and the long copy.
TEST_F(InterpreterCallTest, LeavingRestoresExactlyTheCalleesSlots)
{
    for (int locals : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 40}) {
        SetUp();
        ProgramBuilder p;
        uint16_t five = p.Float(5), nine = p.Float(9);
        int callee = p.Function("callee", {}, locals);
        std::vector<uint16_t> own;
        for (int k = 0; k < locals; k++)
            own.push_back(p.Local(k));
        uint16_t guard = p.Global("guard", ev_float); // the slot right after the callee's
        for (uint16_t slot : own)
            p.Op(OP_STORE_F, five, slot);
        p.Op(OP_STORE_F, nine, guard);
        p.Op(OP_DONE);
        uint16_t ref = p.FunctionConst(callee);
        int f = p.Function("f");
        p.Op(OP_CALL0, ref);
        p.Op(OP_DONE);
        Load(p);
        for (int k = 0; k < locals; k++)
            pr_globals[own[size_t(k)]].f = float(100 + k);
        pr_globals[guard].f = 7;
        Run(f);
        for (int k = 0; k < locals; k++)
            EXPECT_EQ(GlobalF(own[size_t(k)]), float(100 + k)) << locals << " locals, slot " << k;
        EXPECT_EQ(GlobalF(guard), 9) << locals << " locals";
        EXPECT_EQ(pr_local_stack_used, 0);
    }
}

struct ParameterCase {
    std::vector<int> sizes;
    std::vector<float> received; // the callee's parameter slots, then its one other local
};

// Parameter slot j of the call holds j + 1. A size-0 parameter takes no slot,
// also when it is the last: the local after the parameters keeps its 42.
TEST_F(InterpreterCallTest, ArgumentsArePackedBySize)
{
    const ParameterCase cases[] = {
        {{1, 1, 1}, {1, 4, 7, 42}},
        {{3, 1}, {1, 2, 3, 4, 42}},
        {{1, 3, 1}, {1, 4, 5, 6, 7, 42}},
        {{2, 0, 3}, {1, 2, 7, 8, 9, 42}},
        {{1, 0}, {1, 42}},
        {{0}, {42}},
    };
    for (const ParameterCase &t : cases) {
        SetUp();
        ProgramBuilder p;
        int callee = p.Function("callee", t.sizes, 1);
        std::vector<uint16_t> out;
        for (size_t k = 0; k < t.received.size(); k++)
            out.push_back(p.Global("out" + std::to_string(k), ev_float));
        for (size_t k = 0; k < t.received.size(); k++)
            p.Op(OP_STORE_F, p.Local(int(k)), out[k]);
        p.Op(OP_DONE);
        uint16_t ref = p.FunctionConst(callee);
        int f = p.Function("f");
        p.Op(OP_CALL0 + int(t.sizes.size()), ref);
        p.Op(OP_DONE);
        Load(p);
        int32_t start = pr_functions[callee].parm_start;
        for (size_t k = 0; k < t.received.size(); k++)
            pr_globals[start + int32_t(k)].f = 42;
        for (int j = 0; j < 3 * MAX_PARMS; j++)
            pr_globals[OFS_PARM0 + j].f = float(j + 1);
        Run(f);
        for (size_t k = 0; k < t.received.size(); k++)
            EXPECT_EQ(GlobalF(out[k]), t.received[k])
                << t.sizes.size() << " parameters, slot " << k;
    }
}

std::string Listing(int statement)
{
    return CaptureOutput([&] { PR_PrintStatement(&pr_statements[statement]); });
}

// Ten one-slot stores of every kind before a call (more than run as one),
// some reading what an earlier one wrote, one to a slot that is no parameter.
TEST_F(InterpreterCallTest, ArgumentStoresBeforeACallRunInTheirOrder)
{
    ProgramBuilder p;
    int callee = p.Function("callee", {1, 1, 1, 1, 1, 1, 1, 1});
    std::vector<uint16_t> out;
    for (int k = 0; k < 8; k++)
        out.push_back(p.Global("out" + std::to_string(k), ev_float));
    for (int k = 0; k < 8; k++)
        p.Op(OP_STORE_F, p.Local(k), out[size_t(k)]);
    p.Op(OP_DONE);
    uint16_t ref = p.FunctionConst(callee), x = p.Float(2.5f), y = p.Float(-4),
             e = p.Int(12, ev_entity), s = p.Int(3, ev_string), fn = p.Int(1, ev_function),
             fld = p.Int(7, ev_field), spare = p.Global("spare", ev_float);
    int f = p.Function("f");
    p.Op(OP_STORE_F, x, OFS_PARM(0));
    p.Op(OP_STORE_F, OFS_PARM(0), OFS_PARM(1)); // 2.5
    p.Op(OP_STORE_ENT, e, OFS_PARM(2));
    p.Op(OP_STORE_S, s, OFS_PARM(3));
    p.Op(OP_STORE_FNC, fn, OFS_PARM(4));
    p.Op(OP_STORE_FLD, fld, OFS_PARM(5));
    p.Op(OP_STORE_F, y, spare);
    p.Op(OP_STORE_F, spare, OFS_PARM(6)); // -4
    p.Op(OP_STORE_F, OFS_PARM(6), OFS_PARM(7));
    p.Op(OP_STORE_F, x, OFS_PARM(6)); // after the copy into parameter 7
    p.Op(OP_CALL8, ref);
    p.Op(OP_DONE);
    Load(p);
    Run(f);
    const int32_t expected[8] = {pr_globals[x].i, pr_globals[x].i, 12, 3, 1, 7,
                                 pr_globals[x].i, pr_globals[y].i};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(pr_globals[OFS_PARM(k)].i, expected[k]) << "parameter " << k;
        EXPECT_EQ(pr_globals[out[size_t(k)]].i, expected[k]) << "parameter " << k;
    }
    EXPECT_EQ(GlobalF(spare), -4);
    EXPECT_EQ(pr_functions[f].profile, 12);
    EXPECT_EQ(pr_functions[callee].profile, 9);
}

// A branch to the second store skips the first, which leaves its slot alone.
TEST_F(InterpreterCallTest, BranchIntoTheArgumentStoresRunsOnlyTheRest)
{
    ProgramBuilder p;
    uint16_t got0 = p.Global("got0", ev_float), got1 = p.Global("got1", ev_float);
    int callee = p.Function("callee", {1, 1});
    p.Op(OP_STORE_F, p.Local(0), got0);
    p.Op(OP_STORE_F, p.Local(1), got1);
    p.Op(OP_DONE);
    uint16_t ref = p.FunctionConst(callee), x = p.Float(3), y = p.Float(5);
    int f = p.Function("f");
    p.Op(OP_GOTO, 2);
    p.Op(OP_STORE_F, x, OFS_PARM(0));
    p.Op(OP_STORE_F, y, OFS_PARM(1));
    p.Op(OP_CALL2, ref);
    p.Op(OP_DONE);
    Load(p);
    pr_globals[OFS_PARM(0)].f = 7;
    Run(f);
    EXPECT_EQ(GlobalF(got0), 7);
    EXPECT_EQ(GlobalF(got1), 5);
    EXPECT_EQ(pr_functions[f].profile, 4);
}

// The runaway limit met on each statement of a loop of two argument stores,
// the call, the callee's return and the branch back: the 100000th statement
// is the one listed, whichever it is.
TEST_F(InterpreterCallTest, RunawayLimitStopsAtTheExactStatementAroundACall)
{
    for (int padding = 0; padding < 5; padding++) {
        SetUp();
        ProgramBuilder p;
        int callee = p.Function("callee", {1, 1});
        int callee_done = p.Op(OP_DONE);
        uint16_t ref = p.FunctionConst(callee), x = p.Float(3), y = p.Float(5);
        int f = p.Function("f");
        for (int k = 0; k < padding; k++)
            p.Op(OP_GOTO, 1);
        int loop = p.Op(OP_STORE_F, x, OFS_PARM(0));
        p.Op(OP_STORE_F, y, OFS_PARM(1));
        p.Op(OP_CALL2, ref);
        p.Op(OP_GOTO, uint16_t(loop - p.Here()));
        Load(p);
        // 5 statements a round: the 100000th is round position (99999 - padding) % 5.
        const int position = (99999 - padding) % 5;
        const int listed = position == 3 ? callee_done : loop + (position == 4 ? 3 : position);
        std::string stack = std::string(position == 3 ? "      test.k : callee\n" : "") +
                            "      test.k : f\n<NO FUNCTION>\nrunaway loop error\n";
        EXPECT_FATAL_OUTPUT(Run(f), Listing(listed) + stack) << padding << " statements first";
    }
}

void TraceOn()
{
    pr_trace = true;
}

// With tracing on, each argument store is listed on its own.
TEST_F(InterpreterCallTest, TracingListsEveryArgumentStore)
{
    ProgramBuilder p;
    uint16_t on = p.FunctionConst(p.Builtin("traceon", 20));
    int callee = p.Function("callee", {1, 1});
    int callee_done = p.Op(OP_DONE);
    uint16_t ref = p.FunctionConst(callee), x = p.Float(3), y = p.Float(5);
    int f = p.Function("f");
    p.Op(OP_CALL0, on);
    int first = p.Op(OP_STORE_F, x, OFS_PARM(0));
    p.Op(OP_STORE_F, y, OFS_PARM(1));
    p.Op(OP_CALL2, ref);
    p.Op(OP_DONE);
    Load(p);
    pr_builtins[20] = TraceOn;
    const std::string expected = Listing(first) + Listing(first + 1) + Listing(first + 2) +
                                 Listing(callee_done) + Listing(first + 3);
    EXPECT_EQ(CaptureOutput([&] { Run(f); }), expected);
    EXPECT_EQ(GlobalF(OFS_PARM(1)), 5);
}

// Opcodes outside the table stop the program with their own number, also
// the numbers right after the table.
TEST_F(InterpreterCallTest, OpcodesOutsideTheTableAreFaults)
{
    for (int op : {int(OP_COUNT), OP_COUNT + 1, OP_COUNT + 2, 0xffff}) {
        SetUp();
        ProgramBuilder p;
        uint16_t x = p.Float(3);
        int f = p.Function("f");
        p.Op(op, x, OFS_PARM(0), 2);
        p.Op(OP_CALL0, x);
        p.Op(OP_DONE);
        Load(p);
        EXPECT_FATAL_OUTPUT(Run(f), "Bad opcode " + std::to_string(op) + "\n") << op;
    }
}

// The trace line comes before the fault's own listing of the statement.
TEST_F(InterpreterCallTest, BadOpcodeWhileTracingIsListedTwice)
{
    ProgramBuilder p;
    uint16_t ref = p.FunctionConst(p.Builtin("traceon", 20));
    int f = p.Function("f");
    p.Op(OP_CALL0, ref);
    p.Op(OP_COUNT);
    p.Op(OP_DONE);
    Load(p);
    pr_builtins[20] = TraceOn;
    EXPECT_FATAL_OUTPUT(Run(f), "\n\n      test.k : f\n<NO FUNCTION>\nBad opcode 66\n"
                                "SV_Error: Program error\n");
}

// A function whose slots overlap the parameter slots: the argument slots are
// filled in rising order, so a later one reads what an earlier one wrote, as
// copying parameter by parameter does. The function's slots start at slot 5,
// parameter slot j (slot 4 + j) holds j + 1, and the function returns its
// slots 6 .. 8.
TEST_F(InterpreterCallTest, ArgumentsIntoSlotsOverlappingTheParametersGoInRisingOrder)
{
    struct {
        std::vector<int> sizes;
        float returned[3];
    } const cases[] = {
        {{1, 1, 1}, {4, 7, 5}}, // slots 5, 6, 7 from 4, 7 and 10; slot 8 untouched
        {{3, 1}, {1, 1, 1}},    // slots 5 .. 8 from 4 .. 7, each written just before
    };
    for (const auto &t : cases) {
        SetUp();
        ProgramBuilder p;
        int callee = p.Function("callee", t.sizes, 3);
        p.image.functions.back().parm_start = OFS_PARM0 + 1;
        p.Op(OP_RETURN, OFS_PARM0 + 2);
        uint16_t ref = p.FunctionConst(callee), got = p.Global("got", ev_vector);
        int f = p.Function("f");
        p.Op(OP_CALL0 + int(t.sizes.size()), ref);
        p.Op(OP_STORE_V, OFS_RETURN, got);
        p.Op(OP_DONE);
        Load(p);
        for (int j = 0; j < 3 * MAX_PARMS; j++)
            pr_globals[OFS_PARM0 + j].f = float(j + 1);
        Run(f);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(GlobalF(got + k), t.returned[k]) << t.sizes.size() << " parameters";
        EXPECT_EQ(GlobalF(OFS_PARM(1)), 4) << "the callee's slots are restored";
    }
}

int nested_function;
bool trace_after_nested_run;

// Runs nested_function, then leaves tracing as trace_after_nested_run says.
void RunNested()
{
    PR_ExecuteProgram(nested_function);
    pr_trace = trace_after_nested_run;
}

// Each function's profile counts its own statements, also when a builtin runs
// another function in between and when tracing starts in that builtin.
TEST_F(InterpreterCallTest, ProfileCountsHoldAcrossANestedRunAndTracing)
{
    for (bool trace : {false, true}) {
        SetUp();
        ProgramBuilder p;
        uint16_t one = p.Float(1), marker = p.Global("marker", ev_float);
        nested_function = p.Function("inner");
        p.Op(OP_ADD_F, marker, one, marker);
        p.Op(OP_DONE);
        uint16_t nested = p.FunctionConst(p.Builtin("nested", 30));
        int callee = p.Function("callee");
        p.Op(OP_CALL0, nested);
        p.Op(OP_ADD_F, marker, one, marker);
        p.Op(OP_DONE);
        uint16_t callee_ref = p.FunctionConst(callee);
        int outer = p.Function("outer");
        p.Op(OP_CALL0, callee_ref);
        p.Op(OP_ADD_F, marker, one, marker);
        p.Op(OP_DONE);
        Load(p);
        pr_builtins[30] = RunNested;
        trace_after_nested_run = trace;
        const std::string output = CaptureOutput([&] { Run(outer); });
        EXPECT_EQ(output.empty(), !trace);
        EXPECT_EQ(GlobalF(marker), 3);
        EXPECT_EQ(pr_functions[outer].profile, 3) << (trace ? "tracing" : "");
        EXPECT_EQ(pr_functions[callee].profile, 3) << (trace ? "tracing" : "");
        EXPECT_EQ(pr_functions[nested_function].profile, 2) << (trace ? "tracing" : "");
        EXPECT_EQ(pr_call_depth, 0);
    }
}

void RunNestedAgain()
{
    PR_ExecuteProgram(nested_function);
}

// The 32nd active function is one too many, whether it is called or run
// again by a builtin: the fault lists the call, every function on the stack
// and the start.
TEST_F(InterpreterCallTest, OneFunctionPastTheDeepestStackIsReported)
{
    for (bool by_builtin : {false, true}) {
        SetUp();
        ProgramBuilder p;
        uint16_t again = p.FunctionConst(p.Builtin("again", 31));
        nested_function = p.Function("deep");
        uint16_t self = p.FunctionConst(nested_function);
        int call = p.Op(OP_CALL0, by_builtin ? again : self);
        p.Op(OP_DONE);
        Load(p);
        pr_builtins[31] = RunNestedAgain;
        std::string stack;
        for (int k = 0; k < PR_MAX_CALL_DEPTH; k++)
            stack += "      test.k : deep\n";
        EXPECT_FATAL_OUTPUT(Run(nested_function),
                            Listing(call) + stack + "<NO FUNCTION>\nstack overflow\n")
            << (by_builtin ? "by a builtin" : "by calls");
    }
}

} // namespace
