// Point contents and segment traces through one clip hull, the box hull that
// stands for box-shaped entities, and the choice of hull for an entity.
#include "progs/level_state.h"
#include "sys/error.h"
#include "sys/print.h"
#include "world/world_internal.h"

namespace
{

// One box hull is shared by the non-BSP entities: each SV_EntityHull call for such an entity
// rewrites these planes, so a returned box hull holds only until the next one.
clip_hull_t box_hull;
clip_node_t box_clipnodes[BOX_HULL_NODES];
plane_t box_hull_planes[BOX_HULL_NODES];

// Faults of the world's collision stop the server; a back-up past the start
// is reported on the console.
struct world_hull_faults {
    // Must not return: the walk indexes clip_nodes with the rejected number right after this call.
    [[noreturn]] static void BadPointNode() { SV_Error("SV_HullPointContents: bad node number"); }
    [[noreturn]] static void BadTraceNode() { SV_Error("SV_RecursiveHullCheck: bad node number"); }
    static void BackupPastZero() { Con_Print("backup past 0\n"); }
};

} // namespace

// Must run before the first box trace, since SV_EntityHull later refreshes only the planes.
void SV_InitBoxHull()
{
    Hull_InitBox(&box_hull, box_clipnodes, box_hull_planes);
}

int32_t SV_HullPointContents(const clip_hull_t *hull, int32_t num, const vec3 &p)
{
    return Hull_PointContents<world_hull_faults>(hull, num, p);
}

int32_t SV_WorldContents(const vec3 &p)
{
    return SV_HullPointContents(&sv.world_model->hulls[0], 0, p);
}

bool SV_RecursiveHullCheck(const clip_hull_t *hull, int32_t num, float p1f, float p2f,
                           const vec3 &p1, const vec3 &p2, trace_result_t *trace)
{
    return Hull_RecursiveCheck<world_hull_faults>(hull, num, p1f, p2f, p1, p2, trace);
}

// The caller subtracts offset from its world points to enter the hull's space, and adds it to
// bring results back.
const clip_hull_t *SV_EntityHull(edict_t *e, const vec3 &mins, const vec3 &maxs, vec3 &offset)
{
    if (ED_Float(e, FIELD_SOLID) != SOLID_BSP) {
        vec3 hull_mins, hull_maxs;
        // Growing the entity's box by the mover's lets the mover be traced as a point: -16..16
        // against a mover of -16..16 gives -32..32.
        Vec_Subtract(SV_EntVec(e, FIELD_MINS), maxs, hull_mins);
        Vec_Subtract(SV_EntVec(e, FIELD_MAXS), mins, hull_maxs);
        offset = SV_EntVec(e, FIELD_ORIGIN);
        Hull_SetBox(box_hull_planes, hull_mins, hull_maxs);
        return &box_hull;
    }

    if (ED_Float(e, FIELD_MOVE_TYPE) != MOVETYPE_PUSH) SV_Error("SOLID_BSP without MOVETYPE_PUSH");
    // The index comes from the game program: one outside the list names no model.
    int32_t index = SV_EntInt(e, FIELD_MODEL_INDEX);
    model_t *model = index >= 0 && index < MAX_MODELS ? sv.models[index] : nullptr;
    if (!model || model->model_type != MODEL_BRUSH) SV_Error("MOVETYPE_PUSH with a non bsp model");

    float width = maxs[0] - mins[0];
    const clip_hull_t *hull;
    // Only the x width chooses: 32 still takes hull 1, 33 takes hull 2.
    if (width < 3)
        hull = &model->hulls[0];
    else if (width <= 32)
        hull = &model->hulls[1];
    else
        hull = &model->hulls[2];
    // Lines up the mover's mins with the hull's: clip_mins z -24 and mins z 0 give -24, so local
    // points lie 24 higher.
    Vec_Subtract(hull->clip_mins, mins, offset);
    Vec_Add(offset, SV_EntVec(e, FIELD_ORIGIN), offset);
    return hull;
}

trace_result_t SV_TraceAgainstEntity(edict_t *e, const vec3 &start, const vec3 &mins,
                                     const vec3 &maxs, const vec3 &end)
{
    trace_result_t trace{};
    trace.fraction = 1;
    // Assumed until the trace reaches a leaf that is not solid and clears it.
    trace.all_solid = 1;
    trace.end_pos = end;

    vec3 offset;
    const clip_hull_t *hull = SV_EntityHull(e, mins, maxs, offset);
    vec3 start_local, end_local;
    Vec_Subtract(start, offset, start_local);
    Vec_Subtract(end, offset, end_local);
    SV_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, start_local, end_local, &trace);

    // Without a hit end_pos is still the world-space end, which the offset would shift.
    if (trace.fraction != 1) Vec_Add(trace.end_pos, offset, trace.end_pos);
    // A trace that starts in solid names the entity even at fraction 1.
    if (trace.fraction < 1 || trace.start_solid) trace.ent = e;
    return trace;
}
