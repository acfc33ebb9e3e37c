// Program calls: exactly the callee's slots are saved and restored, and the
// arguments land packed by their sizes.
#include <vector>

#include "progs_fixture.h"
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

void TraceOn()
{
    pr_trace = true;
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

} // namespace
