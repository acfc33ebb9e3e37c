// The "fat" visibility row around a client's eye: every leaf visible from any
// point within 8 units of it across a splitting plane.
#pragma once

#include <cstdint>

#include "common/vector_math.h"

struct edict_t;

// Builds the row for the world of the running level into a static buffer and
// returns it; valid until the next call. Bit k set: leaf k + 1 is visible.
const uint8_t *SV_FatPVS(const vec3 &point);
// Bytes of the row SV_FatPVS built last: (vis_leaf_count + 31) / 8.
int SV_FatPVSBytes();
// Whether one of the entity's leaf numbers has its bit set in a row that
// SV_FatPVS built (a leaf number beyond the row has no bit).
bool SV_EntityInRow(const edict_t *e, const uint8_t *row);
