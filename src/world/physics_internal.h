// Shared by the physics files: entity field access, flag bits and the
// movement types' handlers.
#pragma once

#include "progs/edict.h"
#include "progs/progs.h"
#include "world/physics.h"

inline vec3 &PhysVec(edict_t *e, int slot)
{
    return *reinterpret_cast<vec3 *>(ED_Vector(e, slot));
}
inline int PhysInt(edict_t *e, int slot)
{
    return PR_FloatToInt(ED_Float(e, slot));
}

inline bool SV_HasFlag(edict_t *e, int bits)
{
    return (PhysInt(e, FIELD_FLAGS) & bits) != 0;
}
inline void SV_SetFlag(edict_t *e, int bit)
{
    ED_Float(e, FIELD_FLAGS) = float(PhysInt(e, FIELD_FLAGS) | bit);
}
inline void SV_ClearFlag(edict_t *e, int bit)
{
    ED_Float(e, FIELD_FLAGS) = float(PhysInt(e, FIELD_FLAGS) & ~bit);
}

inline void SV_SetEntityRef(edict_t *e, int slot, const edict_t *target)
{
    ED_Int(e, slot) = REF_FROM_EDICT(target);
}

// The entity an entity reference from the program names; a reference that
// names no record of the table stops the server with "<who>: bad entity reference".
edict_t *SV_EntityFromRef(int32_t ref, const char *who);

// Runs a program function with self, other and time set; self and other are
// left as the function leaves them.
void SV_CallProgram(int32_t function, edict_t *self, edict_t *other, float time);

void SV_PhysicsPusher(edict_t *e);
void SV_PhysicsToss(edict_t *e);
void SV_PhysicsStep(edict_t *e);
