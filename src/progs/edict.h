// The entity record and the table of entities of one level.
#pragma once

#include <cstddef>
#include <cstdint>

#include "progs/program_format.h"
#include "send/entity_snapshot.h"
#include "world/area_link.h"

constexpr int MAX_EDICTS = 768;
constexpr int MAX_ENTITY_LEAFS = 16;
constexpr int FIRST_FREE_EDICT = 33; // 0 is the world, 1..32 the client slots

// Movement types, solid classes and entity flag bits named by the entity fields.
constexpr int MOVETYPE_STEP = 4;
constexpr int MOVETYPE_FLY = 5;
constexpr int MOVETYPE_PUSH = 7;
constexpr int SOLID_NOT = 0;
constexpr int SOLID_TRIGGER = 1;
constexpr int SOLID_BBOX = 2;
constexpr int SOLID_SLIDEBOX = 3;
constexpr int SOLID_BSP = 4;
constexpr int FLAG_FLY = 1;
constexpr int FLAG_SWIM = 2;
constexpr int FLAG_MONSTER = 32;
constexpr int FLAG_GODMODE = 64;
constexpr int FLAG_ITEM = 256;
constexpr int FLAG_ONGROUND = 512;

// One 32-bit slot of the program globals or of an entity's field area.
union slot_t {
    float f;
    int32_t i;
};

// The header of every entity; the program's field area follows it, so the
// records of the table are pr_edict_size bytes apart.
struct edict_t {
    int32_t free;
    area_link_t area;
    int32_t num_leafs;
    int16_t leafnums[MAX_ENTITY_LEAFS];
    entity_snapshot_t baseline;
    float free_time;
};
// The field area starts at an 8-byte boundary, so every record does too.
constexpr int EDICT_HEADER_SIZE = int((sizeof(edict_t) + 7) & ~size_t(7));

// The entity whose area link is l.
inline edict_t *EDICT_FROM_AREA(area_link_t *l)
{
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(edict_t, area));
}

// Entity fields by slot number.
inline slot_t *ED_Fields(edict_t *e)
{
    return reinterpret_cast<slot_t *>(reinterpret_cast<uint8_t *>(e) + EDICT_HEADER_SIZE);
}
inline float &ED_Float(edict_t *e, int slot)
{
    return ED_Fields(e)[slot].f;
}
inline int32_t &ED_Int(edict_t *e, int slot)
{
    return ED_Fields(e)[slot].i;
}
inline float *ED_Vector(edict_t *e, int slot)
{
    return &ED_Fields(e)[slot].f;
}

// Bytes between two records: header plus 4 per field slot, rounded up to 8.
extern int32_t pr_edict_size;

// Entity numbers and references. EDICT_NUM and NUM_FOR_EDICT stop the server
// on a number or pointer outside the table.
edict_t *EDICT_NUM(int n);
int NUM_FOR_EDICT(const edict_t *e);
edict_t *EDICT_FROM_REF(int32_t ref);
int32_t REF_FROM_EDICT(const edict_t *e);
// The record after e in the table.
inline edict_t *NEXT_EDICT(edict_t *e)
{
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(e) + pr_edict_size);
}

// Allocates the level's table of MAX_EDICTS records on the hunk under the name
// "edicts" and points sv.edicts at it (level spawning, after PR_LoadProgs).
void ED_AllocTable();

edict_t *ED_Alloc();
void ED_Free(edict_t *e);
void ED_ClearEdict(edict_t *e);
