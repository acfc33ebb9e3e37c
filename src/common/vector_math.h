// Vectors, angles and planes.
#pragma once

// Three 32-bit floats: positions and velocities in world units, angles in
// degrees (pitch, yaw, roll). Laid out as three consecutive floats, as the
// game program's globals and entity fields hold them.
struct vec3 {
    float v[3];
    float &operator[](int i) { return v[i]; }
    const float &operator[](int i) const { return v[i]; }
};
