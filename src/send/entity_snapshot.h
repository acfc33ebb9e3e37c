// The network-visible state of one entity, as sent in entity deltas and kept
// as each entity's baseline.
#pragma once

#include <cstdint>

#include "common/vector_math.h"

struct entity_snapshot_t {
    int32_t number; // entity number
    int32_t flags;
    vec3 origin;
    vec3 angles;
    int32_t model_index;
    int32_t frame;
    int32_t colormap;
    int32_t skin;
    int32_t effects;
    float alpha;
    int32_t fullbright;
};
