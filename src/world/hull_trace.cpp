// Point contents and segment traces through one clip hull, the box hull that
// stands for box-shaped entities, and the choice of hull for an entity.
#include "host/console_output.h"
#include "host/host.h"
#include "progs/level_state.h"
#include "world/world_internal.h"

namespace
{

clip_hull_t box_hull;
clip_node_t box_clipnodes[6];
plane_t box_hull_planes[6];

float PlaneDistance(const plane_t *plane, const vec3 &p)
{
    if (plane->type < 3) return p[plane->type] - plane->dist;
    return Vec_Dot(plane->normal, p) - plane->dist;
}

// The box hull's six planes enclose mins..maxs.
const clip_hull_t *HullForBox(const vec3 &mins, const vec3 &maxs)
{
    box_hull_planes[0].dist = maxs[0];
    box_hull_planes[1].dist = mins[0];
    box_hull_planes[2].dist = maxs[1];
    box_hull_planes[3].dist = mins[1];
    box_hull_planes[4].dist = maxs[2];
    box_hull_planes[5].dist = mins[2];
    return &box_hull;
}

void Lerp(const vec3 &a, const vec3 &b, float frac, vec3 &out)
{
    for (int k = 0; k < 3; k++)
        out[k] = a[k] + frac * (b[k] - a[k]);
}

} // namespace

// Node i cuts on axis i / 2; its child (i mod 2) is open and the other leads
// on to node i + 1, or into solid after the last plane.
void SV_InitBoxHull()
{
    box_hull.clip_nodes = box_clipnodes;
    box_hull.planes = box_hull_planes;
    box_hull.first_clipnode = 0;
    box_hull.last_clipnode = 5;
    box_hull.clip_mins = vec3{};
    box_hull.clip_maxs = vec3{};
    for (int i = 0; i < 6; i++) {
        box_clipnodes[i].plane_num = i;
        int side = i & 1;
        box_clipnodes[i].children[side] = int16_t(CONTENTS_EMPTY);
        box_clipnodes[i].children[side ^ 1] = int16_t(i != 5 ? i + 1 : CONTENTS_SOLID);
        box_hull_planes[i] = plane_t{};
        box_hull_planes[i].type = uint8_t(i >> 1);
        box_hull_planes[i].normal[i >> 1] = 1;
    }
}

int32_t SV_HullPointContents(const clip_hull_t *hull, int32_t num, const vec3 &p)
{
    while (num >= 0) {
        if (num < hull->first_clipnode || num > hull->last_clipnode)
            SV_Error("SV_HullPointContents: bad node number");
        const clip_node_t *node = &hull->clip_nodes[num];
        num = node->children[PlaneDistance(&hull->planes[node->plane_num], p) >= 0 ? 0 : 1];
    }
    return num;
}

int32_t SV_WorldContents(const vec3 &p)
{
    return SV_HullPointContents(&sv.world_model->hulls[0], 0, p);
}

bool SV_RecursiveHullCheck(const clip_hull_t *hull, int32_t num, float p1f, float p2f,
                           const vec3 &p1, const vec3 &p2, trace_result_t *trace)
{
    if (num < 0) {
        if (num != CONTENTS_SOLID) {
            trace->all_solid = 0;
            if (num == CONTENTS_EMPTY)
                trace->in_open = 1;
            else
                trace->in_water = 1;
        } else {
            trace->start_solid = 1;
        }
        return true;
    }
    if (num < hull->first_clipnode || num > hull->last_clipnode)
        SV_Error("SV_RecursiveHullCheck: bad node number");

    const clip_node_t *node = &hull->clip_nodes[num];
    const plane_t *plane = &hull->planes[node->plane_num];
    float t1 = PlaneDistance(plane, p1);
    float t2 = PlaneDistance(plane, p2);
    if (t1 >= 0 && t2 >= 0)
        return SV_RecursiveHullCheck(hull, node->children[0], p1f, p2f, p1, p2, trace);
    if (t1 < 0 && t2 < 0)
        return SV_RecursiveHullCheck(hull, node->children[1], p1f, p2f, p1, p2, trace);

    // The crossing point is put slightly on p1's side of the plane.
    float frac = t1 < 0 ? (t1 + DIST_EPSILON) / (t1 - t2) : (t1 - DIST_EPSILON) / (t1 - t2);
    // A point that is not a number (from a game program) crosses at its start,
    // so that the backing-up below still ends.
    if (!(frac >= 0)) frac = 0;
    if (frac > 1) frac = 1;
    float midf = p1f + (p2f - p1f) * frac;
    vec3 mid;
    Lerp(p1, p2, frac, mid);
    int side = t1 < 0 ? 1 : 0;

    if (!SV_RecursiveHullCheck(hull, node->children[side], p1f, midf, p1, mid, trace)) return false;
    if (SV_HullPointContents(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
        return SV_RecursiveHullCheck(hull, node->children[side ^ 1], midf, p2f, mid, p2, trace);

    if (trace->all_solid) return false; // the move never left solid

    if (side == 0) {
        trace->plane_normal = plane->normal;
        trace->plane_dist = plane->dist;
    } else {
        for (int k = 0; k < 3; k++)
            trace->plane_normal[k] = -plane->normal[k];
        trace->plane_dist = -plane->dist;
    }

    while (SV_HullPointContents(hull, hull->first_clipnode, mid) == CONTENTS_SOLID) {
        frac -= 0.1f;
        if (frac < 0) {
            trace->fraction = midf;
            trace->end_pos = mid;
            Con_Print("backup past 0\n");
            return false;
        }
        midf = p1f + (p2f - p1f) * frac;
        Lerp(p1, p2, frac, mid);
    }
    trace->fraction = midf;
    trace->end_pos = mid;
    return false;
}

const clip_hull_t *SV_EntityHull(edict_t *e, const vec3 &mins, const vec3 &maxs, vec3 &offset)
{
    if (ED_Float(e, FIELD_SOLID) != SOLID_BSP) {
        vec3 hull_mins, hull_maxs;
        Vec_Subtract(SV_EntVec(e, FIELD_MINS), maxs, hull_mins);
        Vec_Subtract(SV_EntVec(e, FIELD_MAXS), mins, hull_maxs);
        offset = SV_EntVec(e, FIELD_ORIGIN);
        return HullForBox(hull_mins, hull_maxs);
    }

    if (ED_Float(e, FIELD_MOVE_TYPE) != MOVETYPE_PUSH) SV_Error("SOLID_BSP without MOVETYPE_PUSH");
    // The index comes from the game program: one outside the list names no model.
    int32_t index = SV_EntInt(e, FIELD_MODEL_INDEX);
    model_t *model = index >= 0 && index < MAX_MODELS ? sv.models[index] : nullptr;
    if (!model || model->model_type != MODEL_BRUSH) SV_Error("MOVETYPE_PUSH with a non bsp model");

    float width = maxs[0] - mins[0];
    const clip_hull_t *hull;
    if (width < 3)
        hull = &model->hulls[0];
    else if (width <= 32)
        hull = &model->hulls[1];
    else
        hull = &model->hulls[2];
    Vec_Subtract(hull->clip_mins, mins, offset);
    Vec_Add(offset, SV_EntVec(e, FIELD_ORIGIN), offset);
    return hull;
}

trace_result_t SV_TraceAgainstEntity(edict_t *e, const vec3 &start, const vec3 &mins,
                                     const vec3 &maxs, const vec3 &end)
{
    trace_result_t trace{};
    trace.fraction = 1;
    trace.all_solid = 1;
    trace.end_pos = end;

    vec3 offset;
    const clip_hull_t *hull = SV_EntityHull(e, mins, maxs, offset);
    vec3 start_local, end_local;
    Vec_Subtract(start, offset, start_local);
    Vec_Subtract(end, offset, end_local);
    SV_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, start_local, end_local, &trace);

    if (trace.fraction != 1) Vec_Add(trace.end_pos, offset, trace.end_pos);
    if (trace.fraction < 1 || trace.start_solid) trace.ent = e;
    return trace;
}
