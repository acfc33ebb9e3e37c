/*
 * Checks the builtin table itself and the number, string and vector builtins. The table tests fix
 * which numbers are gaps and which share a function, and one runs a compiled program to cover the
 * whole path from the stored argument to the copied result. The maths tests call entries directly,
 * mostly by walking a table of inputs and expected outputs. Calls that return text share one
 * buffer, so a result has to be read before the next such call.
 */
#include <cfloat>
#include <cmath>
#include <cstring>

#include "builtins_fixture.h"
#include "progs/builtins_internal.h"

namespace
{

using BuiltinTableTest = BuiltinsTest;
using MathBuiltinsTest = BuiltinsTest;

TEST_F(BuiltinTableTest, EveryNumberIsFilledAndTheGapsAreOneFunction)
{
    // A number listed here must hold PF_unimplemented and a number not listed must not, so filling
    // a gap or adding one means changing this list as well.
    const int gaps[] = {0, 5, 33, 39, 42, 48, 50, 60, 61, 62, 63, 64, 65, 71};
    for (int n = 0; n < PR_BUILTIN_COUNT; n++) {
        bool gap = std::find(std::begin(gaps), std::end(gaps), n) != std::end(gaps);
        EXPECT_NE(pr_builtins[n], nullptr) << n;
        EXPECT_EQ(pr_builtins[n] == PF_unimplemented, gap) << n;
    }
    // These numbers are second entries for functions that also have a lower number.
    EXPECT_EQ(pr_builtins[75], pr_builtins[20]);
    EXPECT_EQ(pr_builtins[76], pr_builtins[19]);
    EXPECT_EQ(pr_builtins[77], pr_builtins[68]);
    EXPECT_EQ(pr_builtins[49], PF_change_yaw);
}

TEST_F(BuiltinTableTest, AGapStopsTheProgram)
{
    StartLevel();
    EXPECT_RUN_ERROR(Call(62), "unimplemented bulitin");
}

TEST_F(BuiltinTableTest, AProgramCallsABuiltinWithItsArgumentsAndGetsTheResult)
{
    ProgramBuilder p;
    int fabs_fn = p.Builtin("fabs", 43);
    uint16_t fn = p.FunctionConst(fabs_fn);
    uint16_t x = p.Float(-2.5f), result = p.Global("result", ev_float);
    int f = p.Function("f");
    // The argument goes into the first parameter slot before the call, and the result has to be
    // copied out of OFS_RETURN afterwards, since a later call may overwrite it.
    p.Op(OP_STORE_F, x, OFS_PARM(0));
    p.Op(OP_CALL1, fn);
    p.Op(OP_STORE_F, OFS_RETURN, result);
    p.Op(OP_DONE);
    Load(p);
    Run(f);
    EXPECT_EQ(GlobalF(result), 2.5f);
}

TEST_F(MathBuiltinsTest, FloatToStringIsWholeOrOneDecimalAndSharesItsBuffer)
{
    StartLevel();
    ParmF(0, 5.0f);
    Call(26, 1);
    // The raw string number is kept because ReturnS copies the text and would hide a later change
    // to the shared buffer.
    int32_t first = pr_globals[OFS_RETURN].i;
    EXPECT_EQ(ReturnS(), "5");
    ParmF(0, 5.5f);
    Call(26, 1);
    // The one-decimal form is padded to five characters, so 5.5 gets two leading spaces, while
    // whole numbers get no padding.
    EXPECT_EQ(ReturnS(), "  5.5");
    EXPECT_STREQ(PR_StringAt(first), "  5.5"); // the first result's text changed
    ParmF(0, -3.0f);
    Call(26, 1);
    EXPECT_EQ(ReturnS(), "-3");
    ParmF(0, 4294967296.0f); // whole, but beyond a 32-bit integer: the one-decimal form
    Call(26, 1);
    EXPECT_EQ(ReturnS(), "4294967296.0");

    ParmV(0, 1, -2.25f, 100);
    Call(27, 1);
    // Each component has the same five-character form: -2.25 lies exactly between two decimals and
    // prints as -2.2, with one space of padding.
    EXPECT_EQ(ReturnS(), "'  1.0  -2.2 100.0'");
    EXPECT_STREQ(PR_StringAt(first), "'  1.0  -2.2 100.0'");

    // Three components of the largest float still end in the closing quote.
    const std::string largest = "-340282346638528859811704183484516925440.0";
    // Each number takes 42 characters, so the text is 3 * 42 plus two spaces and two quotes, 130
    // characters and a NUL.
    ParmV(0, -FLT_MAX, -FLT_MAX, -FLT_MAX);
    Call(27, 1);
    EXPECT_EQ(ReturnS(), "'" + largest + " " + largest + " " + largest + "'");
}

TEST_F(MathBuiltinsTest, VectorToYawAndAngles)
{
    StartLevel();
    // Angles are cut to whole degrees and brought into 0 to 360: (2, 1, 0) is 26.57 degrees and
    // gives 26, (0, -1, 0) is -90 and gives 270. A vertical vector has no heading, so its yaw is 0
    // and its pitch 90 or 270.
    struct Case {
        vec3 v;
        float yaw;
        vec3 angles;
    } cases[] = {
        {Vec(0, -1, 0), 270, Vec(0, 270, 0)}, {Vec(1, 1, 0), 45, Vec(0, 45, 0)},
        {Vec(-1, 0, 0), 180, Vec(0, 180, 0)}, {Vec(0, 0, -5), 0, Vec(270, 0, 0)},
        {Vec(0, 0, 5), 0, Vec(90, 0, 0)},     {Vec(1, 0, 1), 0, Vec(45, 0, 0)},
        {Vec(1, 0, -1), 0, Vec(315, 0, 0)},   {Vec(2, 1, 0), 26, Vec(0, 26, 0)},
    };
    for (const Case &c : cases) {
        ParmV(0, c.v[0], c.v[1], c.v[2]);
        Call(13, 1);
        EXPECT_EQ(ReturnF(), c.yaw) << c.v[0] << " " << c.v[1] << " " << c.v[2];
        Call(51, 1);
        vec3 a = ReturnV();
        EXPECT_EQ(a[0], c.angles[0]) << c.v[0] << " " << c.v[1] << " " << c.v[2];
        EXPECT_EQ(a[1], c.angles[1]);
        EXPECT_EQ(a[2], 0);
    }
}

TEST_F(MathBuiltinsTest, RoundingAndAbsolute)
{
    StartLevel();
    // Builtin 36 rounds halves away from zero, 37 rounds down and 38 rounds up, so -1.5 gives -2
    // with 37 but -1 with 38. The case of 3e9 lies beyond a 32-bit integer and must come back
    // unchanged.
    struct Case {
        int builtin;
        float in, out;
    } cases[] = {
        {36, -2.5f, -3},
        {36, 2.5f, 3},
        {36, 0.4f, 0},
        {36, -0.4f, 0},
        {36, 1.6f, 2},
        {37, -1.5f, -2},
        {37, 1.5f, 1},
        {38, -1.5f, -1},
        {38, 1.2f, 2},
        {43, -7, 7},
        {43, 3, 3},
        {36, 3e9f, 3e9f},
        // the half is added in double precision, where it cannot round first
        {36, 8388609, 8388609},
        {36, -8388609, -8388609},
        {36, 0.49999997f, 0},
        {36, -0.49999997f, 0},
    };
    for (const Case &c : cases) {
        ParmF(0, c.in);
        Call(c.builtin, 1);
        EXPECT_EQ(ReturnF(), c.out) << c.builtin << " " << c.in;
        // Negative zero compares equal to 0, so the check above cannot tell them apart and the
        // sign bit is tested by itself.
        if (c.out == 0) {
            EXPECT_FALSE(std::signbit(ReturnF())) << "a plain 0: " << c.builtin << " " << c.in;
        }
    }
}

TEST_F(MathBuiltinsTest, IntRemainderWorksOnBitPatterns)
{
    StartLevel();
    // The remainder takes the sign of the first operand. A divisor of 0 and INT32_MIN with -1 are
    // undefined for the plain C++ operator, yet both must give 0 here.
    struct Case {
        int32_t a, b;
        float out;
    } cases[] = {
        {7, 3, 1}, {-7, 3, -1}, {7, -3, 1}, {5, 0, 0}, {INT32_MIN, -1, 0}, {1000000, 7, 1},
    };
    for (const Case &c : cases) {
        ParmInt(0, c.a);
        ParmInt(1, c.b);
        Call(66, 2);
        EXPECT_EQ(ReturnF(), c.out) << c.a << " % " << c.b;
    }
}

TEST_F(MathBuiltinsTest, StringToFloatReadsTheLeadingDecimalNumber)
{
    StartLevel();
    // Reading stops at the first character that is not part of a decimal number, so "0x10" gives
    // its leading 0, not 16, and "inf" has no number at all.
    const std::pair<const char *, float> cases[] = {
        {"12.5abc", 12.5f}, {"  -3", -3}, {"abc", 0},   {"", 0},
        {"0x10", 0},        {"inf", 0},   {".5", 0.5f},
    };
    for (const auto &[text, value] : cases) {
        ParmS(0, text);
        Call(81, 1);
        EXPECT_EQ(ReturnF(), value) << text;
    }
}

TEST_F(MathBuiltinsTest, VectorsNormaliseMeasureAndTurnIntoDirections)
{
    StartLevel();
    ParmV(0, 3, 0, 4);
    Call(12, 1);
    EXPECT_EQ(ReturnF(), 5);
    // The vector is still in parameter 0; divided by its length of 5 it becomes (0.6, 0, 0.8).
    Call(9, 1);
    EXPECT_NEAR(ReturnV()[0], 0.6f, 1e-6);
    EXPECT_NEAR(ReturnV()[2], 0.8f, 1e-6);
    // A zero vector has no length to divide by, so the result must stay zero and not turn into
    // NaN.
    ParmV(0, 0, 0, 0);
    Call(9, 1);
    EXPECT_EQ(ReturnV()[0], 0);
    EXPECT_FALSE(std::isnan(ReturnV()[1]));

    // At a yaw of 90 degrees forward points along +y and right along +x, while up stays +z.
    ParmV(0, 0, 90, 0);
    Call(1, 1);
    EXPECT_NEAR(GlobalV(GLOBAL_FORWARD_VECTOR)[1], 1, 1e-6);
    EXPECT_NEAR(GlobalV(GLOBAL_RIGHT_VECTOR)[0], 1, 1e-6);
    EXPECT_NEAR(GlobalV(GLOBAL_UP_VECTOR)[2], 1, 1e-6);
}

TEST_F(MathBuiltinsTest, RandomStaysWithinZeroAndOne)
{
    StartLevel();
    // The limits start at the wrong ends so that the first draw replaces both unless it is exactly
    // 0 or 1.
    float low = 1, high = 0;
    for (int i = 0; i < 2000; i++) {
        Call(7);
        low = std::min(low, ReturnF());
        high = std::max(high, ReturnF());
    }
    EXPECT_GE(low, 0);
    EXPECT_LE(high, 1);
    // With 2000 evenly spread draws, missing the lowest or highest tenth has a chance of 0.9 to
    // the power 2000, which is practically nil.
    EXPECT_LT(low, 0.1f);
    EXPECT_GT(high, 0.9f);
}

} // namespace
