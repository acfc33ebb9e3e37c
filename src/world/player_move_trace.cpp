// The player box traced against the phys_ents list: point contents, segment
// traces and the box hull that stands for box-shaped entries.
#include <cmath>

#include "host/console_output.h"
#include "host/sys.h"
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

// The hull the player box is traced against for one entry.
const clip_hull_t *EntryHull(const phys_ent_t &entry)
{
    if (entry.model) return &entry.model->hulls[1];
    vec3 mins, maxs;
    Vec_Subtract(entry.mins, pm_player_maxs, mins);
    Vec_Subtract(entry.maxs, pm_player_mins, maxs);
    return PM_BoxHull(mins, maxs);
}

// What the walk of the box hull of EntryHull gives, with its own side tests:
// on each axis the point is in front of the maxs plane (open) or behind it and
// then behind the mins plane (open) or in front of it (on to the next axis);
// past the last plane, solid.
void BoxEntryContents(const phys_ent_t &entry, const vec3 *points, int count, int32_t *contents)
{
    vec3 mins, maxs;
    Vec_Subtract(entry.mins, pm_player_maxs, mins);
    Vec_Subtract(entry.maxs, pm_player_mins, maxs);
    for (int k = 0; k < count; k++) {
        bool solid = true;
        for (int axis = 0; axis < 3 && solid; axis++)
            solid = !(points[k][axis] - maxs[axis] >= 0) && points[k][axis] - mins[axis] >= 0;
        contents[k] = solid ? CONTENTS_SOLID : CONTENTS_EMPTY;
    }
}

// True when every point lies beyond one face of a box entry, so that its box
// hull is open at all of them. The test of one plane is p - dist >= 0, which
// holds exactly when p >= dist, and subtracting the entry's origin keeps the
// order of the points, so the bounds of the points decide for all of them.
bool BoxEntryMissesAll(const phys_ent_t &entry, const vec3 &lowest, const vec3 &highest)
{
    vec3 mins, maxs, low, high;
    Vec_Subtract(entry.mins, pm_player_maxs, mins);
    Vec_Subtract(entry.maxs, pm_player_mins, maxs);
    Vec_Subtract(lowest, entry.origin, low);
    Vec_Subtract(highest, entry.origin, high);
    for (int axis = 0; axis < 3; axis++)
        if (low[axis] >= maxs[axis] || high[axis] < mins[axis]) return true;
    return false;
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
        const clip_hull_t *hull = EntryHull(entry);
        vec3 start_local, end_local;
        Vec_Subtract(start, entry.origin, start_local);
        Vec_Subtract(end, entry.origin, end_local);

        player_trace_t trace{};
        trace.fraction = 1;
        trace.all_solid = 1;
        // Local, so that adding the offset back below gives the end even for a
        // trace that never leaves solid and so never sets its own end.
        trace.end_pos = end_local;
        PM_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, start_local, end_local, &trace);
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

// For each position, the first entry whose hull is solid there or whose walk
// there meets a bad node decides it, as in the entry order of PM_PositionFree;
// the entries are walked at all the open positions at once.
int PM_FirstFreePosition(const vec3 *points, int count)
{
    enum : uint8_t { OPEN, SOLID, BAD };
    if (count > HULL_BATCH_POINTS) count = HULL_BATCH_POINTS;
    uint8_t state[HULL_BATCH_POINTS] = {};
    int open = count;
    vec3 lowest = count > 0 ? points[0] : vec3{}, highest = lowest;
    for (int k = 1; k < count; k++)
        for (int axis = 0; axis < 3; axis++) {
            lowest[axis] = std::fmin(lowest[axis], points[k][axis]);
            highest[axis] = std::fmax(highest[axis], points[k][axis]);
        }
    for (int i = 0; i < EntryCount() && open > 0; i++) {
        const phys_ent_t &entry = player_move.phys_ents[i];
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
            if (contents[j] == HULL_BAD_NODE) state[at[j]] = BAD;
            else if (contents[j] == CONTENTS_SOLID) state[at[j]] = SOLID;
            else continue;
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

int PM_PositionFree(const vec3 &point)
{
    for (int i = 0; i < EntryCount(); i++) {
        const phys_ent_t &entry = player_move.phys_ents[i];
        const clip_hull_t *hull = EntryHull(entry);
        vec3 local;
        Vec_Subtract(point, entry.origin, local);
        if (PM_HullPointContents(hull, hull->first_clipnode, local) == CONTENTS_SOLID) return 0;
    }
    return 1;
}
