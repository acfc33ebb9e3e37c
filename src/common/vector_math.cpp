/*
 * Provides the vector arithmetic, angle conversion and plane tests that need more than a one-line
 * inline. The functions keep no state and write results through reference parameters or return
 * them. Plane_SignBits and BoxOnPlaneSide belong together: the first condenses a normal's signs
 * into three bits, and the second uses those bits to pick box corners without testing the normal
 * again.
 */
#include "common/vector_math.h"

#include <cmath>

#include "sys/error.h"

void Vec_Scale(const vec3 &in, float scale, vec3 &out)
{
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}

void Vec_MulAdd(const vec3 &a, float scale, const vec3 &b, vec3 &out)
{
    out[0] = a[0] + scale * b[0];
    out[1] = a[1] + scale * b[1];
    out[2] = a[2] + scale * b[2];
}

void Vec_Cross(const vec3 &a, const vec3 &b, vec3 &out)
{
    // Built in a temporary because out may be a or b; writing out[0] directly would spoil an input
    // of the other two components.
    vec3 result = {
        {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
    out = result;
}

float Vec_Length(const vec3 &v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

float Vec_Normalize(vec3 &v)
{
    float length = Vec_Length(v);
    if (length != 0.0f) {
        float inverse = 1.0f / length;
        Vec_Scale(v, inverse, v);
    }
    return length;
}

// All angles are turned into sines and cosines before the first write, so an output may overlap
// the input. Zero angles give forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1).
void Vec_FromAngles(const vec3 &angles, vec3 &forward, vec3 &right, vec3 &up)
{
    constexpr double DEGREES_TO_RADIANS = M_PI * 2 / 360;
    double yaw = angles[YAW] * DEGREES_TO_RADIANS;
    double pitch = angles[PITCH] * DEGREES_TO_RADIANS;
    double roll = angles[ROLL] * DEGREES_TO_RADIANS;
    float sy = float(std::sin(yaw)), cy = float(std::cos(yaw));
    float sp = float(std::sin(pitch)), cp = float(std::cos(pitch));
    float sr = float(std::sin(roll)), cr = float(std::cos(roll));

    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
}

// For example, -90 is -16384 steps, which wraps to 49152 and comes back as 270.
float Angle_Mod(float angle)
{
    // Steps are truncated toward zero and wrap in 16 bits; fmod keeps the
    // reduction exact and defined for angles far outside the integer range.
    double steps = std::trunc(double(angle) * (65536.0 / 360.0));
    double wrapped = std::fmod(steps, 65536.0);
    if (std::isnan(wrapped)) return 0.0f;                      // NaN or infinite input
    wrapped = wrapped < 0 ? wrapped + 65536.0 : wrapped + 0.0; // + 0.0 turns -0 into 0
    return float(wrapped * (360.0 / 65536.0));
}

// Zero components leave their bit clear: the normal (-1, 0, 2) gives 1, and (0, -1, -1) gives 6.
uint8_t Plane_SignBits(const vec3 &normal)
{
    uint8_t bits = 0;
    for (int i = 0; i < 3; i++)
        if (normal[i] < 0) bits = uint8_t(bits | (1 << i));
    return bits;
}

// plane->signbits must match plane->normal, or the wrong corners are compared. Two corners are
// enough, since every other point of the box has a dot product between theirs.
int BoxOnPlaneSide(const vec3 &mins, const vec3 &maxs, const plane_t *plane)
{
    if (plane->signbits > 7) Sys_Error("BoxOnPlaneSide:  Bad signbits");

    // Per axis, the corner farthest along the normal takes maxs, unless the
    // normal's component is negative; the farthest against it takes the other.
    vec3 front, back;
    for (int i = 0; i < 3; i++) {
        bool negative = plane->signbits & (1 << i);
        front[i] = negative ? mins[i] : maxs[i];
        back[i] = negative ? maxs[i] : mins[i];
    }
    float d1 = Vec_Dot(plane->normal, front);
    float d2 = Vec_Dot(plane->normal, back);

    int sides = 0;
    // Touching counts as in front, because only the first test accepts equality. With normal (0,
    // 0, 1) and dist 10, a box from z 10 to 20 gives 1, while one from z 0 to 10 gives 3.
    if (d1 >= plane->dist) sides = 1;
    if (d2 < plane->dist) sides |= 2;
    return sides;
}
