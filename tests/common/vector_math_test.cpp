/*
 * Checks the vector, angle and plane helpers against results worked out by hand. Angles are given
 * in degrees as pitch, yaw and roll, and they produce forward, right and up vectors. Plane tests
 * depend on sign bits derived from the normal, which select the box corners to compare, so the two
 * must agree.
 */
#include "common/vector_math.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "support/fatal.h"

namespace
{

// A tolerance of 0 demands equal values; the default allows for sines and cosines that are not
// exact in float.
void ExpectNear(const vec3 &v, float x, float y, float z, float tolerance = 1e-6f)
{
    EXPECT_NEAR(v[0], x, tolerance);
    EXPECT_NEAR(v[1], y, tolerance);
    EXPECT_NEAR(v[2], z, tolerance);
}

TEST(VectorMath, FromAnglesOfTheAxes)
{
    vec3 forward, right, up;
    // With no rotation forward is +x, right is -y and up is +z; the later cases turn this frame.
    Vec_FromAngles({{0, 0, 0}}, forward, right, up);
    ExpectNear(forward, 1, 0, 0, 0);
    ExpectNear(right, 0, -1, 0, 0);
    ExpectNear(up, 0, 0, 1, 0);

    Vec_FromAngles({{0, 90, 0}}, forward, right, up);
    ExpectNear(forward, 0, 1, 0);
    ExpectNear(right, 1, 0, 0);
    ExpectNear(up, 0, 0, 1);

    // Pitch positive looks down.
    Vec_FromAngles({{90, 0, 0}}, forward, right, up);
    ExpectNear(forward, 0, 0, -1);
    ExpectNear(up, 1, 0, 0);

    // Roll 90 turns the right vector downwards.
    Vec_FromAngles({{0, 0, 90}}, forward, right, up);
    ExpectNear(right, 0, 0, -1);
    ExpectNear(up, 0, -1, 0);
}

TEST(VectorMath, FromAnglesGivesARightHandedUnitFrame)
{
    const vec3 angles[] = {{{30, 45, 10}}, {{-80, 200, -30}}, {{12.5f, -170, 179}}};
    for (const vec3 &a : angles) {
        vec3 forward, right, up, cross;
        Vec_FromAngles(a, forward, right, up);
        EXPECT_NEAR(Vec_Length(forward), 1, 1e-6f);
        EXPECT_NEAR(Vec_Length(right), 1, 1e-6f);
        EXPECT_NEAR(Vec_Length(up), 1, 1e-6f);
        EXPECT_NEAR(Vec_Dot(forward, right), 0, 1e-6f);
        EXPECT_NEAR(Vec_Dot(forward, up), 0, 1e-6f);
        // The order matters: forward cross up gives right, while up cross forward would give its
        // negative.
        Vec_Cross(forward, up, cross);
        ExpectNear(cross, right[0], right[1], right[2]);
    }
}

TEST(VectorMath, NormalizeAndLength)
{
    vec3 zero = {{0, 0, 0}};
    // A zero vector reports length 0 and stays zero, as dividing by its length would produce NaN.
    EXPECT_EQ(Vec_Normalize(zero), 0.0f);
    ExpectNear(zero, 0, 0, 0, 0);

    vec3 v = {{3, 4, 0}};
    EXPECT_FLOAT_EQ(Vec_Normalize(v), 5.0f);
    ExpectNear(v, 0.6f, 0.8f, 0);
    EXPECT_FLOAT_EQ(Vec_Length({{-2, 3, 6}}), 7.0f);
}

TEST(VectorMath, OutputsMayAliasInputs)
{
    vec3 a = {{1, 2, 3}}, b = {{4, 5, 6}};
    // Writing the first component straight into the output would spoil the second: 3*4 - 1*6 = 6
    // would become 3*4 + 3*6 = 30.
    Vec_Cross(a, b, a);
    ExpectNear(a, -3, 6, -3, 0);

    vec3 c = {{1, 1, 1}};
    Vec_MulAdd(c, 2, c, c);
    ExpectNear(c, 3, 3, 3, 0);

    vec3 d = {{1, -2, 4}};
    Vec_Scale(d, -0.5f, d);
    ExpectNear(d, -0.5f, 1, -2, 0);
    Vec_Subtract(d, d, d);
    ExpectNear(d, 0, 0, 0, 0);
}

// One step is 360/65536, about 0.0055 degrees. For -1 the step count -182.04 truncates to -182 and
// wraps to 65354, which is 359.000244140625. Flooring would turn -0.005 into a value just below
// 360 instead of 0.
TEST(VectorMath, AngleModTruncatesToSixteenBitSteps)
{
    struct {
        float in, out;
    } cases[] = {
        {-1, 359.000244140625f},
        {360, 0},
        {-90, 270},
        {720.5f, 0.4998779296875f},
        {0, 0},
        {90, 90},
        {-360, 0},
        {0.005f, 0},  // below one step
        {-0.005f, 0}, // truncated toward zero, not floored
    };
    for (const auto &c : cases)
        EXPECT_EQ(Angle_Mod(c.in), c.out) << c.in;
    // Negative zero compares equal to zero, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(Angle_Mod(-0.005f)));
}

// Converting a float that does not fit an integer type is undefined in C++, so such input needs
// separate handling. A NaN result would fail both comparisons.
TEST(VectorMath, AngleModOfValuesFarOutsideTheCircle)
{
    for (float a : {1e30f, -1e30f, 4e9f, std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
        float r = Angle_Mod(a);
        EXPECT_GE(r, 0.0f) << a;
        EXPECT_LT(r, 360.0f) << a;
    }
}

// Derives the sign bits from the normal, so each plane built here is consistent.
plane_t Plane(float x, float y, float z, float dist)
{
    plane_t p{};
    p.normal = {{x, y, z}};
    p.dist = dist;
    p.type = 3;
    p.signbits = Plane_SignBits(p.normal);
    return p;
}

// Bit 1 means some of the box is in front, bit 2 that some is behind, and 3 that the plane cuts
// it. A corner exactly on the plane counts as front: z from 0 to 10 gives 1, but -10 to 0 gives 3.
// In the last case the farthest corner reaches only 3 * 0.707 = 2.12, short of 10, so the box is
// behind.
TEST(VectorMath, BoxOnPlaneSide)
{
    const float s = std::sqrt(0.5f);
    struct {
        plane_t plane;
        vec3 mins, maxs;
        int side;
    } cases[] = {
        {Plane(0, 0, 1, 0), {{-5, -5, 0}}, {{5, 5, 10}}, 1}, // touching from the front
        {Plane(0, 0, 1, 0), {{-5, -5, -10}}, {{5, 5, 0}}, 3},
        {Plane(0, 0, 1, 0), {{-5, -5, -10}}, {{5, 5, -1}}, 2},
        {Plane(0, 0, -1, 0), {{-5, -5, -10}}, {{5, 5, -1}}, 1}, // signbits 4
        {Plane(0, 0, -1, 0), {{-5, -5, 1}}, {{5, 5, 10}}, 2},
        {Plane(-s, s, 0, 0), {{-10, 1, 0}}, {{-1, 10, 1}}, 1}, // signbits 1
        {Plane(-s, s, 0, 0), {{1, -10, 0}}, {{10, -1, 1}}, 2},
        {Plane(-s, -s, -s, 0), {{-1, -1, -1}}, {{1, 1, 1}}, 3}, // signbits 7
        {Plane(-s, -s, -s, 10), {{-1, -1, -1}}, {{1, 1, 1}}, 2},
    };
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_EQ(BoxOnPlaneSide(cases[i].mins, cases[i].maxs, &cases[i].plane), cases[i].side)
            << "case " << i;
}

// Component i sets bit i when negative, so y and z give 2 + 4 = 6. Negative zero is not below zero
// and sets nothing.
TEST(VectorMath, SignBits)
{
    EXPECT_EQ(Plane_SignBits({{1, 1, 1}}), 0);
    EXPECT_EQ(Plane_SignBits({{-1, 0, 0}}), 1);
    EXPECT_EQ(Plane_SignBits({{0, -1, -1}}), 6);
    EXPECT_EQ(Plane_SignBits({{-0.0f, 0, 0}}), 0);
}

TEST(VectorMathDeathTest, BadSignbitsIsFatal)
{
    plane_t plane = Plane(0, 0, 1, 0);
    // Three components allow only 0 to 7, so 8 is the first value that matches no corner choice.
    plane.signbits = 8;
    vec3 mins = {{0, 0, 0}}, maxs = {{1, 1, 1}};
    EXPECT_SYS_ERROR(BoxOnPlaneSide(mins, maxs, &plane), "BoxOnPlaneSide:  Bad signbits");
}

} // namespace
