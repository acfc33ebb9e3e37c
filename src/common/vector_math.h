// Vectors, angles and planes.
#pragma once

#include <cstdint>

// Three 32-bit floats: positions and velocities in world units, angles in
// degrees (pitch, yaw, roll). Laid out as three consecutive floats, as the
// game program's globals and entity fields hold them.
struct vec3 {
    float v[3];
    float &operator[](int i) { return v[i]; }
    const float &operator[](int i) const { return v[i]; }
};

// Indexes of an angle vector.
constexpr int PITCH = 0;
constexpr int YAW = 1;
constexpr int ROLL = 2;

// A plane of the map or of a box hull: dot(normal, p) = dist on the plane.
// type 0, 1, 2: the normal lies along x, y or z; 3 or more: any other plane.
// signbits: bit i set when normal component i is negative.
struct plane_t {
    vec3 normal;
    float dist;
    uint8_t type;
    uint8_t signbits;
    uint8_t pad[2];
};

// Every output may be the same record as an input.
inline float Vec_Dot(const vec3 &a, const vec3 &b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void Vec_Add(const vec3 &a, const vec3 &b, vec3 &out)
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
inline void Vec_Subtract(const vec3 &a, const vec3 &b, vec3 &out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void Vec_Copy(const vec3 &in, vec3 &out)
{
    out = in;
}

void Vec_Scale(const vec3 &in, float scale, vec3 &out);
// out = a + scale * b
void Vec_MulAdd(const vec3 &a, float scale, const vec3 &b, vec3 &out);
void Vec_Cross(const vec3 &a, const vec3 &b, vec3 &out);
float Vec_Length(const vec3 &v);
// Scales v to unit length and returns the old length; a zero vector stays zero and gives 0.
float Vec_Normalize(vec3 &v);
// The view directions of pitch, yaw and roll in degrees; pitch positive looks down.
void Vec_FromAngles(const vec3 &angles, vec3 &forward, vec3 &right, vec3 &up);
// The angle reduced to one of 65536 steps of a full turn, in [0, 360).
float Angle_Mod(float angle);
// 1: the box lies in front of the plane, 2: behind it, 3: across it.
int BoxOnPlaneSide(const vec3 &mins, const vec3 &maxs, const plane_t *plane);
// The signbits of a plane's normal.
uint8_t Plane_SignBits(const vec3 &normal);
