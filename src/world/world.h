// World collision: the area tree that entities link into, trigger touches,
// point contents and box traces against the level and the linked entities.
#pragma once

#include <cstdint>

#include "common/vector_math.h"
#include "world/area_link.h"
#include "world/hull_check.h"
#include "world/model.h"

struct edict_t;

// Trace kinds.
constexpr int MOVE_NORMAL = 0;
constexpr int MOVE_NO_MONSTERS = 1; // only SOLID_BSP entities block
constexpr int MOVE_MISSILE = 2;     // monsters are hit by a box of +-15 units

constexpr int AREA_TREE_DEPTH = 4;
constexpr int AREA_NODE_COUNT = 32;

struct area_node_t {
    int32_t axis; // 0 x, 1 y, -1 a node without children
    float dist;
    area_node_t *children[2]; // 0 the upper half, 1 the lower
    area_link_t trigger_edicts;
    area_link_t solid_edicts;
};

struct trace_result_t {
    int32_t all_solid;   // the whole move lay inside solid
    int32_t start_solid; // the start point was inside solid
    int32_t in_open;
    int32_t in_water;
    float fraction; // 1: nothing was hit
    vec3 end_pos;
    vec3 plane_normal; // facing the mover
    float plane_dist;
    edict_t *ent; // the entity hit (the world for the level), or null
};

extern area_node_t area_nodes[AREA_NODE_COUNT];
extern int32_t area_node_count;

// Sets up the box hull and the area tree over the world model's bounds
// (sv.world_model); every list starts empty.
void SV_BuildAreaTree();

// Links e into the area tree at its current bounds; fires the triggers it
// touches when touch_triggers is set.
void SV_LinkEntity(edict_t *e, bool touch_triggers);
// Removes e from its area list if it is in one.
void SV_UnlinkEntity(edict_t *e);

int32_t SV_HullPointContents(const clip_hull_t *hull, int32_t num, const vec3 &p);
int32_t SV_WorldContents(const vec3 &p);

// The hull a box mins..maxs is traced against for entity e, and the offset to
// subtract from points first. A box entity's hull is shared: valid until the
// next call.
const clip_hull_t *SV_EntityHull(edict_t *e, const vec3 &mins, const vec3 &maxs, vec3 &offset);
// True when p1..p2 (fractions p1f..p2f) is free in this subtree.
bool SV_RecursiveHullCheck(const clip_hull_t *hull, int32_t num, float p1f, float p2f,
                           const vec3 &p1, const vec3 &p2, trace_result_t *trace);
trace_result_t SV_TraceAgainstEntity(edict_t *e, const vec3 &start, const vec3 &mins,
                                     const vec3 &maxs, const vec3 &end);
// Against the world and every linked solid entity except pass (may be null).
trace_result_t SV_TraceBox(const vec3 &start, const vec3 &mins, const vec3 &maxs, const vec3 &end,
                           int type, edict_t *pass);
// The world entity when e's box at its origin starts inside something, else null.
edict_t *SV_EntityStuck(edict_t *e);
