// The player box traced against the phys_ents list: point contents, segment
// traces and the box hull that stands for box-shaped entries.
#include <cmath>

#include "sys/error.h"
#include "sys/print.h"
#include "world/hull_check.h"
#include "world/player_move.h"

namespace
{

clip_hull_t pm_box_hull;
clip_node_t pm_box_clipnodes[BOX_HULL_NODES];
plane_t pm_box_planes[BOX_HULL_NODES];

// A bad node here stops the program at once; a back-up past the start is
// only a developer's concern.
struct pm_hull_faults {
    [[noreturn]] static void BadPointNode() { Sys_Error("PM_HullPointContents: bad node number"); }
    [[noreturn]] static void BadTraceNode() { Sys_Error("PM_RecursiveHullCheck: bad node number"); }
    static void BackupPastZero() { Con_DevPrint("backup past 0\n"); }
};

// A box entry's box widened by the player's, which its box hull encloses.
void WidenedBox(const phys_ent_t &entry, vec3 &mins, vec3 &maxs)
{
    Vec_Subtract(entry.mins, pm_player_maxs, mins);
    Vec_Subtract(entry.maxs, pm_player_mins, maxs);
}

// The hull the player box is traced against for one entry.
const clip_hull_t *EntryHull(const phys_ent_t &entry)
{
    if (entry.model) return &entry.model->hulls[1];
    vec3 mins, maxs;
    WidenedBox(entry, mins, maxs);
    return PM_BoxHull(mins, maxs);
}

// What the walk of the box hull of EntryHull gives, with its own side tests:
// on each axis the point is in front of the maxs plane (open) or behind it and
// then behind the mins plane (open) or in front of it (on to the next axis);
// past the last plane, solid.
void BoxEntryContents(const phys_ent_t &entry, const vec3 *points, int count, int32_t *contents)
{
    vec3 mins, maxs;
    WidenedBox(entry, mins, maxs);
    for (int k = 0; k < count; k++) {
        bool solid = true;
        for (int axis = 0; axis < 3 && solid; axis++)
            solid = !(points[k][axis] - maxs[axis] >= 0) && points[k][axis] - mins[axis] >= 0;
        contents[k] = solid ? CONTENTS_SOLID : CONTENTS_EMPTY;
    }
}

bool BoxFinite(const phys_ent_t &entry, const vec3 &mins, const vec3 &maxs)
{
    for (int axis = 0; axis < 3; axis++)
        if (!std::isfinite(mins[axis]) || !std::isfinite(maxs[axis]) ||
            !std::isfinite(entry.origin[axis]))
            return false;
    return true;
}

// True when every point lies beyond one face of a box entry, so that its box
// hull is open at all of them. The test of one plane is p - dist >= 0, which
// holds exactly when p >= dist, and subtracting the entry's origin keeps the
// order of the points, so the bounds of the points decide for all of them.
bool BoxEntryMissesAll(const phys_ent_t &entry, const vec3 &lowest, const vec3 &highest)
{
    vec3 mins, maxs, low, high;
    WidenedBox(entry, mins, maxs);
    // Infinite planes or origins make p - dist not a number where p is
    // infinite too, and the bounds no longer decide: each point is tested.
    if (!BoxFinite(entry, mins, maxs)) return false;
    Vec_Subtract(lowest, entry.origin, low);
    Vec_Subtract(highest, entry.origin, high);
    for (int axis = 0; axis < 3; axis++)
        if (low[axis] >= maxs[axis] || high[axis] < mins[axis]) return true;
    return false;
}

// A segment against a box entry's hull: wholly inside the box, so that the
// walk goes from plane to plane to the solid leaf and the trace never leaves
// solid; wholly beyond one face, so that every leaf it reaches is open and the
// trace cannot be a hit; or neither, and the hull is walked. Beyond counts
// only by a margin wider than the rounding of the crossing points the walk
// may compute on the other axes. Both short cuts need finite ends and a
// finite box: a plane distance that is not a number sends the walk to the
// back side of its node, where no side test of a plane can follow it.
enum box_segment_t { BOX_WALK, BOX_INSIDE, BOX_BEYOND };

box_segment_t BoxSegment(const phys_ent_t &entry, const vec3 &a, const vec3 &b)
{
    vec3 mins, maxs;
    WidenedBox(entry, mins, maxs);
    bool inside = true, finite = true;
    for (int axis = 0; axis < 3; axis++) {
        // The tests of the hull's two planes on this axis (node 2 axis and 2 axis + 1).
        inside = inside && !(a[axis] - maxs[axis] >= 0) && a[axis] - mins[axis] >= 0 &&
                 !(b[axis] - maxs[axis] >= 0) && b[axis] - mins[axis] >= 0;
        finite = finite && std::isfinite(a[axis]) && std::isfinite(b[axis]) &&
                 std::isfinite(mins[axis]) && std::isfinite(maxs[axis]);
    }
    if (!finite) return BOX_WALK;
    if (inside) return BOX_INSIDE;
    for (int axis = 0; axis < 3; axis++) {
        const float margin = 0.0625f + 1e-5f * (std::fabs(a[axis]) + std::fabs(b[axis]) +
                                                std::fabs(mins[axis]) + std::fabs(maxs[axis]));
        if (a[axis] - maxs[axis] >= margin && b[axis] - maxs[axis] >= margin) return BOX_BEYOND;
        if (mins[axis] - a[axis] >= margin && mins[axis] - b[axis] >= margin) return BOX_BEYOND;
    }
    return BOX_WALK;
}

int EntryCount()
{
    int count = player_move.phys_ent_count;
    return count < MAX_PHYS_ENTS ? count : MAX_PHYS_ENTS;
}

} // namespace

void PM_SetupBoxHull()
{
    Hull_InitBox(&pm_box_hull, pm_box_clipnodes, pm_box_planes);
}

const clip_hull_t *PM_BoxHull(const vec3 &mins, const vec3 &maxs)
{
    Hull_SetBox(pm_box_planes, mins, maxs);
    return &pm_box_hull;
}

int32_t PM_HullPointContents(const clip_hull_t *hull, int32_t num, const vec3 &point)
{
    return Hull_PointContents<pm_hull_faults>(hull, num, point);
}

bool PM_RecursiveHullCheck(const clip_hull_t *hull, int32_t num, float p1f, float p2f,
                           const vec3 &p1, const vec3 &p2, player_trace_t *trace)
{
    return Hull_RecursiveCheck<pm_hull_faults>(hull, num, p1f, p2f, p1, p2, trace);
}

int32_t PM_WorldContents(const vec3 &point)
{
    const clip_hull_t *hull = &player_move.phys_ents[0].model->hulls[0];
    return PM_HullPointContents(hull, hull->first_clipnode, point);
}

player_trace_t PM_TraceBox(const vec3 &start, const vec3 &end)
{
    player_trace_t total{};
    total.fraction = 1;
    total.ent = -1;
    total.end_pos = end;

    for (int i = 0; i < EntryCount(); i++) {
        const phys_ent_t &entry = player_move.phys_ents[i];
        vec3 start_local, end_local;
        Vec_Subtract(start, entry.origin, start_local);
        Vec_Subtract(end, entry.origin, end_local);
        const box_segment_t box =
            entry.model ? BOX_WALK : BoxSegment(entry, start_local, end_local);
        if (box == BOX_BEYOND) continue;

        player_trace_t trace{};
        trace.fraction = 1;
        trace.all_solid = 1;
        // Local, so that adding the offset back below gives the end even for a
        // trace that never leaves solid and so never sets its own end.
        trace.end_pos = end_local;
        if (box == BOX_INSIDE) {
            trace.start_solid = 1; // what the walk's solid leaf sets
        } else {
            const clip_hull_t *hull = EntryHull(entry);
            PM_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, start_local, end_local, &trace);
        }
        if (trace.all_solid) trace.start_solid = 1;
        if (trace.start_solid) trace.fraction = 0;

        if (trace.fraction < total.fraction) {
            Vec_Add(trace.end_pos, entry.origin, trace.end_pos);
            total = trace;
            total.ent = i;
        }
    }
    return total;
}

namespace
{

// The order in which the entries are walked at the positions still open: the
// order of the list, unless no model entry's walk can meet a bad node. Then
// only whether some entry is solid at a position matters, not which one, and
// the box entries, each a few comparisons, go first: a player stuck inside
// others is then decided without a walk of the world's hull.
int EntryOrder(int *order)
{
    int count = EntryCount(), n = 0;
    bool any_order = true;
    for (int i = 0; i < count && any_order; i++) {
        const model_t *model = player_move.phys_ents[i].model;
        any_order = !model || model->hulls[1].walks_stay_inside;
    }
    for (int i = 0; i < count; i++)
        if (!any_order || !player_move.phys_ents[i].model) order[n++] = i;
    if (any_order)
        for (int i = 0; i < count; i++)
            if (player_move.phys_ents[i].model) order[n++] = i;
    return n;
}

} // namespace

// The first position, the unmoved one for a nudge, is free for every player
// who is not stuck, and is tested alone first, entry by entry in list order
// as PM_PositionFree does. For the others each position is decided by the
// first entry (in list order, or in EntryOrder's where that cannot matter)
// whose hull is solid there or whose walk there meets a bad node; the entries
// are walked at all the open positions at once.
int PM_FirstFreePosition(const vec3 *points, int count)
{
    enum : uint8_t { OPEN, SOLID, BAD };
    if (count > HULL_BATCH_POINTS) count = HULL_BATCH_POINTS;
    if (count <= 0) return -1;
    if (PM_PositionFree(points[0])) return 0;
    uint8_t state[HULL_BATCH_POINTS] = {SOLID};
    int open = count - 1;
    // Bounds of the open positions for BoxEntryMissesAll. A coordinate that is
    // not a number is passed over, or, as the first, keeps its bound from
    // passing anything over; either way a box is open at such a position.
    vec3 lowest = points[count > 1 ? 1 : 0], highest = lowest;
    for (int k = 2; k < count; k++)
        for (int axis = 0; axis < 3; axis++) {
            const float c = points[k][axis];
            if (c < lowest[axis]) lowest[axis] = c;
            if (c > highest[axis]) highest[axis] = c;
        }
    int order[MAX_PHYS_ENTS];
    const int entries = EntryOrder(order);
    for (int e = 0; e < entries && open > 0; e++) {
        const phys_ent_t &entry = player_move.phys_ents[order[e]];
        if (!entry.model && BoxEntryMissesAll(entry, lowest, highest)) continue;
        vec3 local[HULL_BATCH_POINTS];
        int at[HULL_BATCH_POINTS], n = 0;
        for (int k = 0; k < count; k++) {
            if (state[k] != OPEN) continue;
            Vec_Subtract(points[k], entry.origin, local[n]);
            at[n++] = k;
        }
        int32_t contents[HULL_BATCH_POINTS];
        if (entry.model)
            Hull_PointContentsBatch(EntryHull(entry), local, n, contents);
        else
            BoxEntryContents(entry, local, n, contents);
        for (int j = 0; j < n; j++) {
            if (contents[j] == HULL_BAD_NODE)
                state[at[j]] = BAD;
            else if (contents[j] == CONTENTS_SOLID)
                state[at[j]] = SOLID;
            else
                continue;
            open--;
        }
    }
    for (int k = 0; k < count; k++) {
        // A bad node on the walk of a position that is never reached does not stop the program.
        if (state[k] == BAD) pm_hull_faults::BadPointNode();
        if (state[k] == OPEN) return k;
    }
    return -1;
}

// A box entry's contents come from its planes directly (BoxEntryContents),
// without building its box hull.
int PM_PositionFree(const vec3 &point)
{
    for (int i = 0; i < EntryCount(); i++) {
        const phys_ent_t &entry = player_move.phys_ents[i];
        vec3 local;
        Vec_Subtract(point, entry.origin, local);
        int32_t contents;
        if (const clip_hull_t *hull = entry.model ? &entry.model->hulls[1] : nullptr)
            contents = PM_HullPointContents(hull, hull->first_clipnode, local);
        else
            BoxEntryContents(entry, &local, 1, &contents);
        if (contents == CONTENTS_SOLID) return 0;
    }
    return 1;
}
