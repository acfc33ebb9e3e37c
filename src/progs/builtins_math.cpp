// Builtins of numbers, vectors and texts.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "progs/builtins_internal.h"

namespace
{

constexpr double DEGREES_PER_RADIAN = 180.0 / M_PI;

// The text behind the numbers returned by float_to_string and vector_to_string;
// each call replaces it. Room for three components of the largest float.
char temp_string[256];

// atan2 in degrees cut to a whole number, in 0..360.
float WholeDegrees(double y, double x)
{
    double degrees = std::trunc(std::atan2(y, x) * DEGREES_PER_RADIAN);
    if (degrees < 0) degrees += 360;
    return float(degrees);
}

} // namespace

void PF_angle_vectors()
{
    vec3 forward, right, up;
    Vec_FromAngles(PF_Vector(0), forward, right, up);
    std::memcpy(PR_GlobalVector(GLOBAL_FORWARD_VECTOR), forward.v, sizeof(forward.v));
    std::memcpy(PR_GlobalVector(GLOBAL_RIGHT_VECTOR), right.v, sizeof(right.v));
    std::memcpy(PR_GlobalVector(GLOBAL_UP_VECTOR), up.v, sizeof(up.v));
}

void PF_random()
{
    PF_ReturnFloat(float(std::rand() & 32767) * (1.0f / 32767.0f));
}

void PF_normalize()
{
    vec3 v = PF_Vector(0);
    Vec_Normalize(v);
    PF_ReturnVector(v);
}

void PF_vector_length()
{
    PF_ReturnFloat(Vec_Length(PF_Vector(0)));
}

void PF_vector_to_yaw()
{
    vec3 v = PF_Vector(0);
    PF_ReturnFloat(v[0] == 0 && v[1] == 0 ? 0.0f : WholeDegrees(v[1], v[0]));
}

void PF_vector_to_angles()
{
    vec3 v = PF_Vector(0);
    float yaw, pitch;
    if (v[0] == 0 && v[1] == 0) {
        yaw = 0;
        pitch = v[2] > 0 ? 90 : 270;
    } else {
        yaw = WholeDegrees(v[1], v[0]);
        double forward = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1]);
        pitch = WholeDegrees(v[2], forward);
    }
    PF_ReturnVector(vec3{{pitch, yaw, 0}});
}

void PF_float_to_string()
{
    float f = PF_Float(0);
    int32_t whole = PR_FloatToInt(f);
    if (f == float(whole))
        std::snprintf(temp_string, sizeof(temp_string), "%d", whole);
    else
        std::snprintf(temp_string, sizeof(temp_string), "%5.1f", double(f));
    PF_ReturnString(temp_string);
}

void PF_vector_to_string()
{
    vec3 v = PF_Vector(0);
    std::snprintf(temp_string, sizeof(temp_string), "'%5.1f %5.1f %5.1f'", double(v[0]),
                  double(v[1]), double(v[2]));
    PF_ReturnString(temp_string);
}

void PF_to_nearest()
{
    // In double precision: in float, adding the half would round first
    // (8388609 + 0.5 gives 8388610, 0.49999997 + 0.5 gives 1). Adding 0 makes
    // the -0 of a small negative number a plain 0.
    double f = PF_Float(0);
    PF_ReturnFloat(float((f > 0 ? std::trunc(f + 0.5) : std::trunc(f - 0.5)) + 0.0));
}

void PF_floor()
{
    PF_ReturnFloat(std::floor(PF_Float(0)));
}

void PF_ceil()
{
    PF_ReturnFloat(std::ceil(PF_Float(0)));
}

void PF_abs()
{
    PF_ReturnFloat(std::fabs(PF_Float(0)));
}

void PF_int_remainder()
{
    int32_t a = pr_globals[OFS_PARM(0)].i;
    int32_t b = pr_globals[OFS_PARM(1)].i;
    // A zero divisor gives 0, and so does INT32_MIN by -1, whose quotient
    // does not fit: neither has a remainder to give.
    int32_t r = (b == 0 || b == -1) ? 0 : a % b;
    PF_ReturnFloat(float(r));
}

void PF_string_to_float()
{
    PF_ReturnFloat(ED_ParseDecimal(PF_String(0)));
}
