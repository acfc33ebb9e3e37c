// Entity fields as the world collision code reads them.
#pragma once

#include "progs/edict.h"
#include "progs/progs.h"
#include "world/world.h"

inline vec3 &SV_EntVec(edict_t *e, int slot)
{
    return *reinterpret_cast<vec3 *>(ED_Vector(e, slot));
}
inline int32_t SV_EntInt(edict_t *e, int slot)
{
    return PR_FloatToInt(ED_Float(e, slot));
}

// Sets up the six clip nodes and planes of the box hull; the area tree calls it
// when it is built for a level.
void SV_InitBoxHull();
