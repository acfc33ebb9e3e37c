/*
 * Builds small interpreter programs statement by statement, runs them and checks what they leave
 * behind: globals, entity fields, call depth, profile counts, printed listings and stop messages.
 * A ProgramBuilder hands out slot numbers and function numbers while it is filled, Load makes its
 * contents the current program, and Run enters one function. Values that exist only after loading,
 * such as entity references, builtin pointers and call arguments, are written between Load and
 * Run. The interpreter's state is global, so a test that loads a second program calls SetUp again
 * first. Expected statement counts and listings depend on the exact statements emitted, so adding
 * or moving one changes them.
 */
#include <cmath>
#include <cstring>

#include "progs_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

// One row of the arithmetic table. Comparisons and logic give a plain 1 or 0 as a float, whatever
// the operands were.
struct FloatCase {
    int op;
    float a, b, expected;
};

// Base for the tests below. Each call of Binary loads a whole new program, so a test that calls it
// twice has to call SetUp in between.
class InterpreterTest : public ProgsTest
{
  protected:
    // Runs `c = a op b` on two floats and returns c.
    float Binary(int op, float a, float b)
    {
        ProgramBuilder p;
        uint16_t ga = p.Float(a), gb = p.Float(b), gc = p.Global("c", ev_float);
        int f = p.Function("f");
        p.Op(op, ga, gb, gc);
        p.Op(OP_DONE);
        Load(p);
        Run(f);
        return GlobalF(gc);
    }
};

TEST_F(InterpreterTest, FloatArithmeticComparisonsAndLogic)
{
    // The bit operations work on integers made by cutting off the fraction: 7.9 becomes 7, and 7 &
    // 12 is 4; 4.5 becomes 4, and 1 | 4 is 5. The row with 3e30, far beyond 32 bits, wants a
    // converted value whose lowest bit is set, as it is in the largest int32. OP_OR of 0 and -1
    // gives 1, not the operand that was true.
    const FloatCase cases[] = {
        {OP_ADD_F, 1.5f, 2.25f, 3.75f},
        {OP_SUB_F, 1, 3, -2},
        {OP_MUL_F, -2, 3.5f, -7},
        {OP_DIV, 7, 2, 3.5f},
        {OP_EQ_F, 2, 2, 1},
        {OP_EQ_F, 2, 3, 0},
        {OP_NE_F, 2, 3, 1},
        {OP_NE_F, 2, 2, 0},
        {OP_LE, 2, 2, 1},
        {OP_LE, 3, 2, 0},
        {OP_GE, 2, 2, 1},
        {OP_GE, 1, 2, 0},
        {OP_LT, 1, 2, 1},
        {OP_LT, 2, 2, 0},
        {OP_GT, 3, 2, 1},
        {OP_GT, 2, 2, 0},
        {OP_AND, 1, 2, 1},
        {OP_AND, 1, 0, 0},
        {OP_OR, 0, -1, 1},
        {OP_OR, 0, 0, 0},
        {OP_BITAND, 7.9f, 12, 4},
        {OP_BITOR, 1, 4.5f, 5},
        {OP_BITOR, -1, 2, -1},
        {OP_BITAND, 3e30f, 1, 1},
    };
    for (const auto &c : cases) {
        SetUp();
        // The mnemonic and operands in the message tell which row failed, as all rows share this
        // one check.
        EXPECT_EQ(Binary(c.op, c.a, c.b), c.expected)
            << opcode_table[c.op].mnemonic << " " << c.a << " " << c.b;
    }
}

TEST_F(InterpreterTest, DivisionByZeroIsNoFault)
{
    // The quotients are tested by class, because a NaN compares unequal even to itself and
    // EXPECT_EQ could not match it.
    EXPECT_TRUE(std::isinf(Binary(OP_DIV, 1, 0)));
    SetUp();
    EXPECT_TRUE(std::isnan(Binary(OP_DIV, 0, 0)));
}

TEST_F(InterpreterTest, VectorOperations)
{
    ProgramBuilder p;
    uint16_t u = p.Vector(1, 2, 3), v = p.Vector(4, -5, 6), k = p.Float(2);
    // Products, comparisons and NOT on vectors leave a single float, while sums, differences and
    // scalings fill three slots, hence the two kinds of result globals.
    uint16_t dot = p.Global("dot", ev_float), sum = p.Global("sum", ev_vector),
             diff = p.Global("diff", ev_vector), fv = p.Global("fv", ev_vector),
             vf = p.Global("vf", ev_vector), eq = p.Global("eq", ev_float),
             eq_same = p.Global("eq_same", ev_float), ne = p.Global("ne", ev_float),
             not_v = p.Global("not_v", ev_float), not_zero = p.Global("not_zero", ev_float),
             zero = p.Vector(0, 0, 0), copy = p.Global("copy", ev_vector);
    int f = p.Function("f");
    p.Op(OP_MUL_V, u, v, dot);
    p.Op(OP_ADD_V, u, v, sum);
    p.Op(OP_SUB_V, u, v, diff);
    // The scale factor is the first operand here and the second in the next statement, so a mix-up
    // of the two forms would read the vector as the factor.
    p.Op(OP_MUL_FV, k, v, fv);
    p.Op(OP_MUL_VF, u, k, vf);
    p.Op(OP_EQ_V, u, v, eq);
    p.Op(OP_EQ_V, u, u, eq_same);
    p.Op(OP_NE_V, u, v, ne);
    p.Op(OP_NOT_V, u, 0, not_v);
    p.Op(OP_NOT_V, zero, 0, not_zero);
    p.Op(OP_STORE_V, v, copy);
    p.Op(OP_DONE);
    Load(p);
    Run(f);
    // A vector occupies three consecutive slots and its slot number is that of the first.
    auto vec = [](uint16_t s) {
        return std::vector<float>{pr_globals[s].f, pr_globals[s + 1].f, pr_globals[s + 2].f};
    };
    // 1 * 4 + 2 * -5 + 3 * 6 = 12.
    EXPECT_EQ(GlobalF(dot), 4 - 10 + 18);
    EXPECT_EQ(vec(sum), (std::vector<float>{5, -3, 9}));
    EXPECT_EQ(vec(diff), (std::vector<float>{-3, 7, -3}));
    EXPECT_EQ(vec(fv), (std::vector<float>{8, -10, 12}));
    EXPECT_EQ(vec(vf), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(GlobalF(eq), 0);
    EXPECT_EQ(GlobalF(eq_same), 1);
    EXPECT_EQ(GlobalF(ne), 1);
    EXPECT_EQ(GlobalF(not_v), 0);
    EXPECT_EQ(GlobalF(not_zero), 1);
    EXPECT_EQ(vec(copy), vec(v));
}

TEST_F(InterpreterTest, StringComparisonsGoByText)
{
    ProgramBuilder p;
    // Two constants with the same text, two that differ, an empty one, the string number 0, and a
    // slot that gets its number only after loading.
    uint16_t a1 = p.StringConst("abc"), a2 = p.StringConst("abc"), sa = p.StringConst("a"),
             sb = p.StringConst("b"), empty = p.StringConst(""), none = p.Int(0, ev_string),
             outside = p.Int(0, ev_string);
    uint16_t r[9];
    for (auto &slot : r)
        slot = p.Global("r", ev_float);
    int f = p.Function("f");
    p.Op(OP_EQ_S, a1, a2, r[0]);
    // OP_NE_S gives the order of the two texts, not just 1 for different: -1 when the first sorts
    // before the second, 1 when it sorts after, 0 when they are equal.
    p.Op(OP_NE_S, sa, sb, r[1]);
    p.Op(OP_NE_S, sb, sa, r[2]);
    p.Op(OP_NE_S, a1, a2, r[3]);
    p.Op(OP_NOT_S, none, 0, r[4]);
    p.Op(OP_NOT_S, empty, 0, r[5]);
    p.Op(OP_NOT_S, sa, 0, r[6]);
    p.Op(OP_EQ_S, outside, a1, r[7]);
    p.Op(OP_NE_S, outside, sb, r[8]);
    p.Op(OP_DONE);
    Load(p);
    static const char outside_text[] = "abc";
    // Text that lies outside the program's own strings gets a negative number. The assertion makes
    // sure that the last two comparisons really go through that kind of number.
    pr_globals[outside].i = PR_StringNumber(outside_text);
    ASSERT_LT(pr_globals[outside].i, 0);
    Run(f);
    // OP_NOT_S is 1 both for string number 0 and for an empty text. The last two results compare
    // the outside "abc" with the program's "abc" (equal, 1) and with "b" (before it, -1).
    const float expected[9] = {1, -1, 1, 0, 1, 1, 0, 1, -1};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(GlobalF(r[i]), expected[i]) << i;
}

TEST_F(InterpreterTest, EntityAndFunctionReferenceTests)
{
    ProgramBuilder p;
    // e1 and e1b are separate slots that get the same reference later, so equality has to come
    // from their contents and not from the slot numbers. e0 keeps 0, the reference of entity 0.
    uint16_t e0 = p.Int(0, ev_entity), e1 = p.Int(0, ev_entity), e1b = p.Int(0, ev_entity);
    uint16_t fn0 = p.Int(0, ev_function), fn1 = p.Int(1, ev_function);
    uint16_t r[7];
    for (auto &slot : r)
        slot = p.Global("r", ev_float);
    int f = p.Function("f");
    p.Op(OP_EQ_E, e1, e1b, r[0]);
    p.Op(OP_NE_E, e0, e1, r[1]);
    p.Op(OP_NOT_ENT, e0, 0, r[2]);
    p.Op(OP_NOT_ENT, e1, 0, r[3]);
    p.Op(OP_NOT_FNC, fn0, 0, r[4]);
    p.Op(OP_EQ_FNC, fn0, fn1, r[5]);
    p.Op(OP_NE_FNC, fn0, fn1, r[6]);
    p.Op(OP_DONE);
    Load(p);
    // References are made from entity addresses, so these two slots are filled after Load.
    pr_globals[e1].i = pr_globals[e1b].i = REF_FROM_EDICT(EDICT_NUM(1));
    Run(f);
    const float expected[7] = {1, 1, 1, 0, 1, 0, 1};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(GlobalF(r[i]), expected[i]) << i;
}

TEST_F(InterpreterTest, BranchesTestTheRawBitPattern)
{
    // Each branch, when taken, skips the statement that would set its marker.
    ProgramBuilder p;
    // -0.0 equals 0 as a float but has its sign bit set, so a test of the raw bits sees it as
    // true.
    uint16_t zero = p.Float(0), minus_zero = p.Float(-0.0f), one = p.Float(1);
    uint16_t m[4];
    for (auto &slot : m)
        slot = p.Global("m", ev_float);
    int f = p.Function("f");
    // A branch offset counts from the branch itself: 1 is the next statement, 2 skips one.
    p.Op(OP_IF, minus_zero, 2); // -0.0 is true: taken
    p.Op(OP_STORE_F, one, m[0]);
    p.Op(OP_IFNOT, zero, 2); // taken
    p.Op(OP_STORE_F, one, m[1]);
    p.Op(OP_IF, zero, 2); // not taken
    p.Op(OP_STORE_F, one, m[2]);
    // GOTO has no condition, so its offset sits in the first operand and not in the second as with
    // IF and IFNOT.
    p.Op(OP_GOTO, 2);
    p.Op(OP_STORE_F, one, m[3]);
    p.Op(OP_DONE);
    Load(p);
    Run(f);
    // A marker of 0 means that the branch was taken and its store skipped. Only the third branch
    // falls through and lets its marker become 1.
    EXPECT_EQ(GlobalF(m[0]), 0);
    EXPECT_EQ(GlobalF(m[1]), 0);
    EXPECT_EQ(GlobalF(m[2]), 1);
    EXPECT_EQ(GlobalF(m[3]), 0);
}

// `truth` is the outcome of the comparison, not whether the branch is taken; that also depends on
// IF or IFNOT.
struct ComparisonBranchCase {
    int op;
    float a, b;
    bool truth;
};

// A comparison right before an IF or IFNOT that tests its result: every
// float comparison, true, false and NaN operands, both branches. The result
// is stored whichever way the branch goes.
TEST_F(InterpreterTest, BranchOnTheComparisonJustMade)
{
    // With a NaN operand every comparison but "not equal" is false, and so is its apparent
    // opposite: neither NaN < 1 nor NaN >= 1 holds. An IFNOT after OP_LT must therefore negate the
    // result and cannot be treated as a branch on OP_GE.
    const float nan = std::nanf("");
    const ComparisonBranchCase cases[] = {
        {OP_LT, 1, 2, true},       {OP_LT, 2, 1, false},       {OP_LT, nan, 1, false},
        {OP_LE, 2, 2, true},       {OP_LE, 3, 2, false},       {OP_GT, 3, 2, true},
        {OP_GT, nan, 2, false},    {OP_GE, 2, 2, true},        {OP_GE, 1, 2, false},
        {OP_EQ_F, 0, -0.0f, true}, {OP_EQ_F, nan, nan, false}, {OP_NE_F, 2, 3, true},
        {OP_NE_F, nan, nan, true}, {OP_NE_F, 2, 2, false},
    };
    for (const ComparisonBranchCase &t : cases) {
        for (int branch : {OP_IF, OP_IFNOT}) {
            SetUp();
            ProgramBuilder p;
            uint16_t ga = p.Float(t.a), gb = p.Float(t.b), one = p.Float(1),
                     cond = p.Global("cond", ev_float), skipped = p.Global("skipped", ev_float);
            int f = p.Function("f");
            p.Op(t.op, ga, gb, cond);
            p.Op(branch, cond, 2);
            p.Op(OP_STORE_F, one, skipped);
            p.Op(OP_DONE);
            Load(p);
            Run(f);
            // IF jumps on a true result and IFNOT on a false one, so the jump happens when both
            // sides agree.
            const bool taken = t.truth == (branch == OP_IF);
            const std::string which = std::to_string(t.op) + (branch == OP_IF ? " IF" : " IFNOT");
            EXPECT_EQ(GlobalF(cond), t.truth ? 1 : 0) << which;
            EXPECT_EQ(GlobalF(skipped), taken ? 0 : 1) << which;
            // Comparison, branch and DONE make 3 statements; falling through adds the store. The
            // count also shows that the comparison and its branch count as two.
            EXPECT_EQ(pr_functions[f].profile, taken ? 3 : 4) << which;
        }
    }
}

// A branch that tests another slot than the comparison's result follows
// that slot.
TEST_F(InterpreterTest, BranchAfterAComparisonTestsItsOwnOperand)
{
    ProgramBuilder p;
    uint16_t one = p.Float(1), two = p.Float(2), cond = p.Global("cond", ev_float),
             skipped = p.Global("skipped", ev_float);
    int f = p.Function("f");
    p.Op(OP_LT, one, two, cond);
    // The comparison gave 1 but this slot holds 0, so the branch falls through and the store runs.
    // Following the comparison's result instead would leave `skipped` at 0.
    p.Op(OP_IF, skipped, 2); // skipped is still 0
    p.Op(OP_STORE_F, one, skipped);
    p.Op(OP_DONE);
    Load(p);
    Run(f);
    EXPECT_EQ(GlobalF(cond), 1);
    EXPECT_EQ(GlobalF(skipped), 1);
}

// Adds a builder and a common set of slots for entity and field statements. The slot members have
// no value until Build has run, so each test calls Build before it emits statements and loads.
class EntityFieldTest : public InterpreterTest
{
  protected:
    void Build()
    {
        // Stays 0, the world entity, unless a test writes another reference after loading.
        ent = p.Int(0, ev_entity);
        // Field constants hold field numbers. OP_ADDRESS and the loads combine them with an entity
        // reference at run time.
        health = p.FieldConst(FIELD_HEALTH);
        origin = p.FieldConst(FIELD_ORIGIN);
        value = p.Float(42);
        vec = p.Vector(1, 2, 3);
        loaded = p.Global("loaded", ev_float);
        loaded_v = p.Global("loaded_v", ev_vector);
        pointer = p.Global("pointer", ev_pointer);
    }
    ProgramBuilder p;
    uint16_t ent, health, origin, value, vec, loaded, loaded_v, pointer;
};

TEST_F(EntityFieldTest, AddressStoreAndLoad)
{
    Build();
    int f = p.Function("f");
    // OP_ADDRESS turns entity and field into a pointer, and the STOREP statement writes through
    // it. The one pointer slot serves both fields, so each store has to follow its own address
    // statement.
    p.Op(OP_ADDRESS, ent, health, pointer);
    p.Op(OP_STOREP_F, value, pointer);
    p.Op(OP_ADDRESS, ent, origin, pointer);
    p.Op(OP_STOREP_V, vec, pointer);
    // The loads take entity and field directly, so they check the stored values by a way that does
    // not use the pointer slot.
    p.Op(OP_LOAD_F, ent, health, loaded);
    p.Op(OP_LOAD_V, ent, origin, loaded_v);
    p.Op(OP_DONE);
    Load(p);
    edict_t *e = EDICT_NUM(5);
    pr_globals[ent].i = REF_FROM_EDICT(e);
    Run(f);
    EXPECT_EQ(ED_Float(e, FIELD_HEALTH), 42);
    EXPECT_EQ(ED_Vector(e, FIELD_ORIGIN)[2], 3);
    EXPECT_EQ(GlobalF(loaded), 42);
    EXPECT_EQ(pr_globals[loaded_v + 1].f, 2);
    // The entity just before the one written is untouched, which an offset wrong by one entity
    // would break.
    EXPECT_EQ(ED_Float(EDICT_NUM(4), FIELD_HEALTH), 0);
}

TEST_F(EntityFieldTest, WorldFieldsAreWritableOnlyWhileLoading)
{
    Build();
    int f = p.Function("f");
    p.Op(OP_ADDRESS, ent, health, pointer);
    p.Op(OP_STOREP_F, value, pointer);
    p.Op(OP_DONE);
    Load(p);
    // `ent` is still 0, so this writes to the world. It succeeds because the server is not yet in
    // the active state after Load.
    Run(f);
    EXPECT_EQ(ED_Float(EDICT_NUM(0), FIELD_HEALTH), 42);
    // From here on the same function faults, although neither the program nor its globals have
    // changed.
    sv.state = ss_active;
    EXPECT_SV_ERROR(Run(f), "Program error");
    EXPECT_FATAL_OUTPUT(Run(f), "assignment to world entity\n");
}

TEST_F(EntityFieldTest, ReferencesMadeAtRunTimeAreChecked)
{
    Build();
    int load = p.Function("load");
    p.Op(OP_LOAD_F, ent, health, loaded);
    p.Op(OP_DONE);
    int load_v = p.Function("load_v");
    p.Op(OP_LOAD_V, ent, origin, loaded_v);
    p.Op(OP_DONE);
    // The two store functions take their pointer straight from a global with no OP_ADDRESS before
    // them, so the test can hand them pointers that no address statement would have made.
    int store = p.Function("store");
    p.Op(OP_STOREP_F, value, pointer);
    p.Op(OP_DONE);
    int store_v = p.Function("store_v");
    p.Op(OP_STOREP_V, vec, pointer);
    p.Op(OP_DONE);
    int state = p.Function("state");
    p.Op(OP_STATE, value, value);
    p.Op(OP_DONE);
    Load(p);
    // Entity references are byte offsets into the entity table: a valid one is a multiple of
    // `stride` from 0 up to, but not including, `table`.
    const int32_t stride = pr_edict_size, table = MAX_EDICTS * stride;
    // Byte offset of the first field slot of entity 1, just behind its header. Field slots are 4
    // bytes each.
    const int32_t first_field = stride + EDICT_HEADER_SIZE;
    // Each row puts one bad value into one slot and runs the function that reads it. Vector
    // accesses need three slots, so field pr_field_count - 2 is refused for them although the
    // number itself is in range.
    struct Case {
        int function;
        uint16_t slot;
        int32_t bits;
        const char *message;
    } cases[] = {
        {load, ent, stride + 4, "bad entity reference"},
        {load, ent, table, "bad entity reference"},
        {load, ent, -stride, "bad entity reference"},
        {load, health, pr_field_count, "bad field number"},
        {load, health, -1, "bad field number"},
        {load_v, origin, pr_field_count - 2, "bad field number"},
        {store, pointer, stride, "bad pointer"},          // the header of entity 1
        {store, pointer, first_field + 2, "bad pointer"}, // inside a slot
        {store, pointer, table, "bad pointer"},           // past the table
        {store_v, pointer, first_field + 4 * (pr_field_count - 2), "bad pointer"},
        {state, GLOBAL_SELF, 3, "bad entity reference"},
    };
    // The three slots shared by the loads get valid values again first, so the fault comes from
    // the one slot set last. The pointer needs no reset, because each row that reads it also sets
    // it.
    for (const auto &c : cases) {
        pr_globals[ent].i = 0;
        pr_globals[health].i = FIELD_HEALTH;
        pr_globals[origin].i = FIELD_ORIGIN;
        pr_globals[c.slot].i = c.bits;
        EXPECT_FATAL_OUTPUT(PR_ExecuteProgram(c.function),
                            std::string(c.message) + " " + std::to_string(c.bits) + "\n")
            << c.message << " " << c.bits;
    }
    // The last whole slots are fine.
    pr_globals[pointer].i = first_field + 4 * (pr_field_count - 3);
    PR_ExecuteProgram(store_v);
    // The vector covers the last three fields, so component 2 lands in the very last slot of the
    // entity.
    EXPECT_EQ(ED_Vector(EDICT_NUM(1), pr_field_count - 3)[2], 3);
}

TEST_F(InterpreterTest, StateSetsThinkAndFrameOnSelf)
{
    ProgramBuilder p;
    uint16_t frame = p.Float(7);
    int think = p.Function("think");
    p.Op(OP_DONE);
    uint16_t think_ref = p.FunctionConst(think);
    int f = p.Function("f");
    p.Op(OP_STATE, frame, think_ref);
    p.Op(OP_DONE);
    Load(p);
    edict_t *e = EDICT_NUM(3);
    pr_globals[GLOBAL_TIME].f = 5;
    // One start frame differs from the new frame 7 and one equals it already; think and next think
    // have to be set in both cases.
    for (float before : {2.0f, 7.0f}) {
        ED_Float(e, FIELD_FRAME) = before;
        ED_Float(e, FIELD_NEXT_THINK) = 0;
        ED_Int(e, FIELD_THINK) = 0;
        pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(e);
        PR_ExecuteProgram(f);
        EXPECT_EQ(ED_Float(e, FIELD_FRAME), 7);
        // The next think is the global time plus 0.1. The comparison allows for rounding, as 0.1
        // has no exact float.
        EXPECT_FLOAT_EQ(ED_Float(e, FIELD_NEXT_THINK), 5.1f);
        EXPECT_EQ(ED_Int(e, FIELD_THINK), think);
    }
}

// Builtins that record their calls.
int builtin_calls;
int builtin_arg_count;
float builtin_args[8];
// Keeps what the builtin sees for the test to check afterwards. It reads all eight parameters
// whatever the argument count, so only the first builtin_arg_count entries are meaningful. The 99
// goes into the return slots, where the calling program picks it up.
void RecordingBuiltin()
{
    builtin_calls++;
    builtin_arg_count = pr_arg_count;
    for (int i = 0; i < 8; i++)
        builtin_args[i] = pr_globals[OFS_PARM(i)].f;
    pr_globals[OFS_RETURN].f = 99;
}
// Turns tracing on from inside a running program; a flag set before the run would be cleared when
// the run starts.
void TraceOnBuiltin()
{
    pr_trace = true;
}

TEST_F(InterpreterTest, CallsPassZeroToEightArguments)
{
    for (int n = 0; n <= 8; n++) {
        SetUp();
        ProgramBuilder p;
        // A program function of n parameters (vectors at odd positions) that
        // stores its parameters, and a builtin that records what it sees.
        std::vector<int> sizes;
        // Sizes alternate 1, 3, 1, 3 and so on, so packed slots and the fixed three-slot
        // parameters drift apart from the third parameter on.
        for (int i = 0; i < n; i++)
            sizes.push_back(i % 2 ? 3 : 1);
        uint16_t out = p.Global("out", ev_float);
        int callee = p.Function("callee", sizes, 0);
        int slots = 0;
        for (int i = 0; i < n; i++)
            slots += sizes[size_t(i)];
        // The callee adds up every packed slot, so a missing, doubled or misplaced argument slot
        // changes the sum.
        for (int s = 0; s < slots; s++)
            p.Op(OP_ADD_F, out, p.Local(s), out);
        p.Op(OP_RETURN, out);
        int builtin = p.Builtin("record", 7);
        uint16_t callee_ref = p.FunctionConst(callee), builtin_ref = p.FunctionConst(builtin);
        std::vector<uint16_t> args;
        // A float parameter takes only the first component, a vector all three. The large second
        // and third components make a wrong size show up in the sum.
        for (int i = 0; i < n; i++)
            args.push_back(p.Vector(float(i + 1), 100, 1000));
        uint16_t result = p.Global("result", ev_float);
        int f = p.Function("f");
        for (int i = 0; i < n; i++)
            p.Op(sizes[size_t(i)] == 3 ? OP_STORE_V : OP_STORE_F, args[size_t(i)], OFS_PARM(i));
        p.Op(OP_CALL0 + n, callee_ref);
        // Saved at once, because the builtin call below overwrites the return slots.
        p.Op(OP_STORE_F, OFS_RETURN, result);
        uint16_t builtin_result = p.Global("builtin_result", ev_float);
        // No argument is stored again: the builtin must find the parameters as they were before
        // the first call.
        p.Op(OP_CALL0 + n, builtin_ref);
        p.Op(OP_STORE_F, OFS_RETURN, builtin_result);
        p.Op(OP_DONE);
        Load(p);
        pr_builtins[7] = RecordingBuiltin;
        builtin_calls = 0;
        Run(f);
        float expected = 0;
        // For n = 2 that is 1 + (2 + 100 + 1000) = 1103.
        for (int i = 0; i < n; i++)
            expected += sizes[size_t(i)] == 3 ? float(i + 1) + 1100 : float(i + 1);
        EXPECT_EQ(GlobalF(result), expected) << n << " arguments";
        EXPECT_EQ(builtin_calls, 1);
        EXPECT_EQ(builtin_arg_count, n);
        for (int i = 0; i < n; i++)
            EXPECT_EQ(builtin_args[i], float(i + 1));
        EXPECT_EQ(GlobalF(builtin_result), 99);
        EXPECT_EQ(pr_call_depth, 0);
        EXPECT_EQ(pr_local_stack_used, 0);
    }
}

// fact(n) = n <= 1 ? 1 : n * fact(n - 1), with n in the function's only
// parameter: the result is right only if each return restores the caller's n.
// Also counts its depth in `depth`.
struct Recursive {
    // The function number to run and the slot of its activation counter.
    int function;
    uint16_t depth;
};
// Adds the function to p and returns what a test needs to run it. The argument goes into the first
// parameter, for the outermost call as well as for the recursive ones, and the result comes back
// in the return slots.
Recursive BuildFactorial(ProgramBuilder &p)
{
    uint16_t one = p.Float(1), cond = p.Global("cond", ev_float),
             depth = p.Global("depth", ev_float);
    int fact = p.Function("fact", {1}, 1);
    uint16_t n = p.Local(0), t = p.Local(1);
    uint16_t self_ref = p.FunctionConst(fact);
    // Counted on entry and not taken back on return. Each activation calls itself at most once, so
    // the total equals the greatest depth.
    p.Op(OP_ADD_F, depth, one, depth);
    p.Op(OP_LE, n, one, cond);
    // For n > 1 this skips the early return of 1.
    p.Op(OP_IFNOT, cond, 2);
    p.Op(OP_RETURN, one);
    p.Op(OP_SUB_F, n, one, OFS_PARM(0));
    p.Op(OP_CALL1, self_ref);
    // n is read after the call, when the inner activation has used the same slot for its smaller
    // value. Without the restore, fact(5) would not come to 120.
    p.Op(OP_MUL_F, n, OFS_RETURN, t);
    p.Op(OP_RETURN, t);
    return {fact, depth};
}

TEST_F(InterpreterTest, RecursionRestoresLocalsUpToTheDepthLimit)
{
    ProgramBuilder p;
    Recursive r = BuildFactorial(p);
    Load(p);
    pr_globals[OFS_PARM(0)].f = 5;
    Run(r.function);
    EXPECT_EQ(GlobalF(OFS_RETURN), 120);

    // Globals keep their values between runs, and the first run left 5 here.
    pr_globals[r.depth].f = 0;
    pr_globals[OFS_PARM(0)].f = 31; // 31 functions active at the deepest point
    Run(r.function);
    EXPECT_EQ(GlobalF(r.depth), 31);
    EXPECT_EQ(pr_call_depth, 0);

    // One activation more than the run above, which still fits.
    pr_globals[OFS_PARM(0)].f = 32;
    EXPECT_FATAL_OUTPUT(Run(r.function), "stack overflow\n");
}

TEST_F(InterpreterTest, LocalsStackLimit)
{
    // The slots saved for both active functions share one stack: 1024 + 1024 = 2048 still fits,
    // 1024 + 1025 = 2049 does not.
    for (int inner : {1024, 1025}) {
        SetUp();
        ProgramBuilder p;
        int callee = p.Function("big", {}, inner);
        p.Op(OP_DONE);
        uint16_t ref = p.FunctionConst(callee);
        int f = p.Function("f", {}, 1024);
        p.Op(OP_CALL0, ref);
        p.Op(OP_DONE);
        Load(p);
        if (inner == 1024) {
            Run(f);
            EXPECT_EQ(pr_local_stack_used, 0);
        } else {
            EXPECT_FATAL_OUTPUT(Run(f), "PR_ExecuteProgram: locals stack overflow\n\n");
        }
    }
}

// A loop of three statements per iteration, then DONE: 3k + 1 statements.
int BuildLoop(ProgramBuilder &p, float iterations)
{
    // `i` is a global that starts at 0 and is raised before it is compared, so the first run makes
    // exactly `iterations` rounds for any count of at least 1.
    uint16_t i = p.Global("i", ev_float), one = p.Float(1), limit = p.Float(iterations),
             cond = p.Global("cond", ev_float);
    int f = p.Function("loop");
    p.Op(OP_ADD_F, i, one, i);
    p.Op(OP_LT, i, limit, cond);
    // Back two statements, to the addition. The operand is an unsigned 16-bit field, so -2 is
    // stored as 65534 and read as signed.
    p.Op(OP_IF, cond, uint16_t(-2));
    p.Op(OP_DONE);
    return f;
}

TEST_F(InterpreterTest, RunawayCounterStopsTheHundredThousandthStatement)
{
    ProgramBuilder ok;
    int f = BuildLoop(ok, 33332); // 99997 statements
    Load(ok);
    Run(f);
    // `i` still holds 33332, so this run is one round and DONE, 4 statements. That is enough to
    // tell: a counter carried over from 99997 would reach 100000 here.
    Run(f); // the counter starts again with every top-level call
    SetUp();
    ProgramBuilder too_long;
    // 3 * 33333 + 1 = 100000, so the program is stopped at its final DONE.
    f = BuildLoop(too_long, 33333); // 100000 statements
    Load(too_long);
    EXPECT_FATAL_OUTPUT(Run(f), "runaway loop error\n");
}

// An endless loop of an addition, a comparison and the branch on it: the
// 100000th statement, listed in the fault, is each of the three in turn.
TEST_F(InterpreterTest, RunawayCounterStopsAtTheExactStatementOfALoop)
{
    const char *const listed[3] = {"ADD_F      ", "LT         ", "IF         "};
    for (int padding = 0; padding < 3; padding++) {
        SetUp();
        ProgramBuilder p;
        uint16_t i = p.Global("i", ev_float), zero = p.Float(0), one = p.Float(1),
                 cond = p.Global("cond", ev_float);
        int f = p.Function("f");
        // A jump to the next statement changes nothing but uses up one count, which shifts the
        // loop against the limit.
        for (int k = 0; k < padding; k++)
            p.Op(OP_GOTO, 1);
        p.Op(OP_ADD_F, i, one, i);
        p.Op(OP_LT, zero, one, cond);
        p.Op(OP_IF, cond, uint16_t(-2));
        p.Op(OP_DONE);
        Load(p);
        // The 100000th statement has index 99999. With no padding 99999 % 3 = 0 gives the
        // addition, with one 99998 % 3 = 2 the branch, with two 99997 % 3 = 1 the comparison.
        const int position = (99999 - padding) % 3;
        // First operand of the statement that is listed, whose slot number follows the mnemonic.
        const uint16_t a = position == 2 ? cond : position == 1 ? zero : i;
        EXPECT_FATAL_OUTPUT(Run(f), std::string(listed[position]) + std::to_string(a) + "(")
            << padding;
        EXPECT_FATAL_OUTPUT(Run(f), "      test.k : f\n<NO FUNCTION>\nrunaway loop error\n");
    }
}

TEST_F(InterpreterTest, CallFaults)
{
    ProgramBuilder p;
    // 0 stands for no function, while 5000 lies past the end of the function table. The two give
    // different messages.
    uint16_t none = p.Int(0, ev_function), bad = p.Int(5000, ev_function);
    // 83 is refused as a builtin number. 9 is accepted as a number but has no builtin behind it in
    // this test.
    int b83 = p.Builtin("b83", 83), b9 = p.Builtin("b9", 9);
    uint16_t r83 = p.FunctionConst(b83), r9 = p.FunctionConst(b9);
    int call_none = p.Function("call_none");
    p.Op(OP_CALL0, none);
    p.Op(OP_DONE);
    int call_83 = p.Function("call_83");
    p.Op(OP_CALL0, r83);
    p.Op(OP_DONE);
    int call_bad = p.Function("call_bad");
    p.Op(OP_CALL0, bad);
    p.Op(OP_DONE);
    int call_empty = p.Function("call_empty");
    p.Op(OP_CALL0, r9);
    p.Op(OP_DONE);
    int bad_opcode = p.Function("bad_opcode");
    // OP_COUNT, 66 here, is the first number behind the opcode table.
    p.Op(OP_COUNT, 1, 2, 3);
    p.Op(OP_DONE);
    Load(p);
    EXPECT_FATAL_OUTPUT(Run(call_none), "NULL function\nSV_Error: Program error\n");
    EXPECT_FATAL_OUTPUT(Run(call_83), "Bad builtin call number\n");
    EXPECT_FATAL_OUTPUT(Run(call_bad), "bad function number 5000\n");
    EXPECT_FATAL_OUTPUT(Run(call_empty), "unimplemented bulitin\n");
    // A builtin as the entry point is decoded the same way.
    EXPECT_FATAL_OUTPUT(Run(b83), "Bad builtin call number\n");
    EXPECT_FATAL_OUTPUT(Run(b9), "unimplemented bulitin\n");
    EXPECT_FATAL_OUTPUT(Run(bad_opcode), "Bad opcode 66\n");
    // Entry numbers run from 1 to pr_num_functions - 1. The numbers just outside on either side
    // are refused before a statement runs, so the message names PR_ExecuteProgram.
    EXPECT_SV_ERROR(Run(0), "PR_ExecuteProgram: NULL function");
    EXPECT_SV_ERROR(Run(pr_num_functions), "PR_ExecuteProgram: NULL function");
}

TEST_F(InterpreterTest, NullEntryPrintsSelfFirst)
{
    ProgramBuilder p;
    p.Function("f");
    p.Op(OP_DONE);
    Load(p);
    edict_t *e = EDICT_NUM(2);
    // Gives the printed entity a field to show, which must appear before the stop message.
    ED_Float(e, FIELD_HEALTH) = 10;
    pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(e);
    EXPECT_FATAL_OUTPUT(PR_ExecuteProgram(0),
                        "health          10.0\nSV_Error: PR_ExecuteProgram: NULL function\n");
}

// EXPECT_EXIT matches only the error stream of its child process, so the child first points its
// standard output there as well. The leading ^ then makes the test fail if anything at all is
// printed ahead of the message.
TEST_F(InterpreterTest, NullEntryWithABadSelfPrintsNoEntity)
{
    ProgramBuilder p;
    Load(p);
    pr_globals[GLOBAL_SELF].i = 3; // not an entity reference
    // Nothing comes before the stop message.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            PR_ExecuteProgram(0);
        },
        ::testing::ExitedWithCode(1),
        "^" + RegexQuote("SV_Error: PR_ExecuteProgram: NULL function\n"));
}

TEST_F(InterpreterTest, ProfileCountsEachFunctionsOwnStatements)
{
    ProgramBuilder p;
    int builtin = p.Builtin("nothing", 12);
    uint16_t builtin_ref = p.FunctionConst(builtin);
    int inner = p.Function("inner");
    p.Op(OP_CALL0, builtin_ref);
    p.Op(OP_DONE);
    uint16_t inner_ref = p.FunctionConst(inner);
    int outer = p.Function("outer");
    p.Op(OP_GOTO, 1);
    p.Op(OP_CALL0, inner_ref);
    p.Op(OP_CALL0, inner_ref);
    p.Op(OP_DONE);
    Load(p);
    pr_builtins[12] = [] {};
    Run(outer);
    // outer runs GOTO, two calls and DONE. inner runs 2 statements in each of its two calls. A
    // builtin has no statements of its own and stays at 0.
    EXPECT_EQ(pr_functions[outer].profile, 4);
    EXPECT_EQ(pr_functions[inner].profile, 4);
    EXPECT_EQ(pr_functions[builtin].profile, 0);
}

TEST_F(InterpreterTest, FaultInABuiltinListsTheCallingStatement)
{
    ProgramBuilder p;
    int builtin = p.Builtin("fail", 10);
    uint16_t ref = p.FunctionConst(builtin);
    int f = p.Function("f");
    p.Op(OP_GOTO, 1);
    p.Op(OP_CALL1, ref);
    p.Op(OP_DONE);
    Load(p);
    // The argument count comes from the opcode: CALL1 makes it 1, though no argument was stored.
    pr_builtins[10] = [] { PR_RunError("builtin fault %i", pr_arg_count); };
    std::string listing = "CALL1      " + std::to_string(ref) + "(IMMEDIATE)fail()";
    // The mnemonic takes 11 columns and the operand text is filled up to 20 more. The stack below
    // names only f, since a builtin gets no entry of its own.
    listing.resize(11 + 20, ' ');
    EXPECT_FATAL_OUTPUT(Run(f), listing + " \n      test.k : f\n<NO FUNCTION>\nbuiltin fault 1\n");
}

TEST_F(InterpreterTest, RunErrorListsStatementAndStack)
{
    ProgramBuilder p;
    // Left at 0, so calling through it is the fault.
    uint16_t fn = p.Global("fn", ev_function);
    int inner = p.Function("inner");
    p.Op(OP_CALL0, fn);
    p.Op(OP_DONE);
    uint16_t inner_ref = p.FunctionConst(inner);
    int outer = p.Function("outer");
    p.Op(OP_CALL0, inner_ref);
    p.Op(OP_DONE);
    Load(p);
    std::string listing = "CALL0      " + std::to_string(fn) + "(fn)()";
    listing.resize(11 + 20, ' ');
    // The listed statement belongs to the innermost function, and the stack runs from there
    // outwards to the start.
    EXPECT_FATAL_OUTPUT(Run(outer), listing + " \n"
                                              "      test.k : inner\n"
                                              "      test.k : outer\n"
                                              "<NO FUNCTION>\n"
                                              "NULL function\n"
                                              "SV_Error: Program error\n");
}

TEST_F(InterpreterTest, StackTraceWithoutStack)
{
    ProgramBuilder p;
    Load(p);
    // No program is running, so there is no stack to list.
    EXPECT_EQ(CaptureOutput([] { PR_StackTrace(); }), "<NO STACK>\n");
}

TEST_F(InterpreterTest, PrintStatementForms)
{
    ProgramBuilder p;
    uint16_t x = p.Global("x", ev_float), v = p.Global("v", ev_vector);
    Load(p);
    pr_globals[x].f = 2.5f;
    auto print = [](program_statement_t s) {
        return CaptureOutput([&] { PR_PrintStatement(&s); });
    };
    // Operand texts are filled up to 20 columns and followed by one blank; a longer text keeps its
    // full length.
    auto pad = [](std::string text) {
        if (text.size() < 20) text.resize(20, ' ');
        return text + " ";
    };
    const std::string xs = std::to_string(x), vs = std::to_string(v);
    // The branch offset is printed as signed: the stored 65533 shows as -3.
    EXPECT_EQ(print({OP_IF, x, uint16_t(-3), 0}),
              "IF         " + pad(xs + "(x)  2.5") + "branch -3\n");
    EXPECT_EQ(print({OP_GOTO, 4, 0, 0}), "GOTO       branch 4\n");
    EXPECT_EQ(print({OP_STORE_V, v, v, 0}),
              "STORE_V    " + pad(vs + "(v)'  0.0   0.0   0.0'") + pad(vs + "(v)") + "\n");
    // Source operands show name and value, the destination only its name. Slot 2000 belongs to no
    // known global and is marked as such. Operands that are 0 are left out, as the NOT_F line
    // below shows.
    EXPECT_EQ(print({OP_ADD_F, x, 2000, x}),
              "ADD_F      " + pad(xs + "(x)  2.5") + pad("2000(?]") + pad(xs + "(x)") + "\n");
    EXPECT_EQ(print({OP_NOT_F, x, 0, 0}), "NOT_F      " + pad(xs + "(x)  2.5") + "\n");
    EXPECT_EQ(print({OP_LOAD_V, 0, 0, 0}), "INDIRECT   \n");
    // An opcode outside the table has no mnemonic to print, but its operands are still listed.
    EXPECT_EQ(print({OP_COUNT, x, 0, 0}), pad(xs + "(x)  2.5") + "\n");
}

TEST_F(InterpreterTest, TraceSwitchPrintsEachStatementUntilTheNextCall)
{
    ProgramBuilder p;
    int builtin = p.Builtin("traceon", 20);
    uint16_t ref = p.FunctionConst(builtin);
    int f = p.Function("f");
    p.Op(OP_CALL0, ref);
    p.Op(OP_GOTO, 1);
    p.Op(OP_DONE);
    Load(p);
    pr_builtins[20] = TraceOnBuiltin;
    // The call that turns tracing on is not listed itself; the listing starts with the statement
    // after it.
    EXPECT_EQ(CaptureOutput([&] { Run(f); }), "GOTO       branch 1\nDONE       \n");
    EXPECT_TRUE(pr_trace);
    // The flag is still true from the first run. With a builtin that no longer sets it, the second
    // run prints nothing, so a new run must start with tracing off.
    pr_builtins[20] = [] {};
    EXPECT_EQ(CaptureOutput([&] { Run(f); }), "");
}

TEST_F(InterpreterTest, ProfileListsTheTenBusiestAndClearsAll)
{
    ProgramBuilder p;
    std::vector<int> functions;
    for (int i = 0; i < 12; i++) {
        functions.push_back(p.Function("f" + std::to_string(i)));
        // Function i has i jumps and a DONE, so one run counts i + 1 statements and all twelve
        // differ.
        for (int k = 0; k < i; k++)
            p.Op(OP_GOTO, 1);
        p.Op(OP_DONE);
    }
    Load(p);
    for (int f : functions)
        Run(f);
    Run(functions[3]); // f3 now has 8, as many as f7: the lower index wins
    // f3 has 4 + 4 = 8. The list ends after ten entries, so f1 with 2 and f0 with 1 are missing
    // from it.
    const std::string expected = "     12 f11\n     11 f10\n     10 f9\n      9 f8\n"
                                 "      8 f3\n      8 f7\n      7 f6\n      6 f5\n"
                                 "      5 f4\n      3 f2\n";
    EXPECT_EQ(CaptureOutput(PR_Profile_f), expected);
    // Covers the two functions that were not listed as well: their counts are cleared too.
    for (int f : functions)
        EXPECT_EQ(pr_functions[f].profile, 0);
    EXPECT_EQ(CaptureOutput(PR_Profile_f), "");
}

TEST_F(InterpreterTest, NestedExecutionReturnsAtItsOwnDepth)
{
    // A builtin that runs another program function, as touch functions do.
    static int inner_function;
    ProgramBuilder p;
    uint16_t marker = p.Global("marker", ev_float), one = p.Float(1);
    inner_function = p.Function("inner");
    p.Op(OP_ADD_F, marker, one, marker);
    p.Op(OP_DONE);
    int builtin = p.Builtin("nested", 30);
    uint16_t ref = p.FunctionConst(builtin);
    int outer = p.Function("outer");
    p.Op(OP_CALL0, ref);
    // Runs only if the DONE of inner ends the nested run alone. If it ended outer too, the marker
    // would stay at 1.
    p.Op(OP_ADD_F, marker, one, marker);
    p.Op(OP_DONE);
    Load(p);
    pr_builtins[30] = [] {
        // The nested run changes the current function, so the builtin puts the old value back
        // before it returns to the calling program.
        program_function_t *saved = pr_current_function;
        PR_ExecuteProgram(inner_function);
        pr_current_function = saved;
    };
    Run(outer);
    EXPECT_EQ(GlobalF(marker), 2);
    EXPECT_EQ(pr_call_depth, 0);
}

} // namespace
