// Point contents and the segment trace through one clip hull, and the box hull
// that stands for a box-shaped thing. The world's collision and player movement
// both use them: they differ only in how a bad node number stops the program
// and how a trace that backs up past its start is reported (the Faults class),
// and in the kind of `ent` their trace records carry, which is never touched
// here.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "common/vector_math.h"
#include "world/map_format.h"
#include "world/model.h"

constexpr float DIST_EPSILON = 0.03125f; // a trace stops 1/32 unit in front of a plane

constexpr int BOX_HULL_NODES = 6;

inline float Hull_PlaneDistance(const plane_t *plane, const vec3 &p)
{
    if (plane->type < 3) return p[plane->type] - plane->dist;
    return Vec_Dot(plane->normal, p) - plane->dist;
}

// Node i cuts on axis i / 2; its child (i mod 2) is open and the other leads
// on to node i + 1, or into solid after the last plane.
void Hull_InitBox(clip_hull_t *hull, clip_node_t *nodes, plane_t *planes);
// The six planes of a box hull enclose mins..maxs.
void Hull_SetBox(plane_t *planes, const vec3 &mins, const vec3 &maxs);
// True when each node from first_clipnode to last_clipnode has its node
// children after it and no further than last_clipnode: every walk from the
// first clip node then only moves forward through the hull's own nodes.
bool Hull_WalksStayInside(const clip_hull_t *hull);

// Faults supplies BadPointNode(), BadTraceNode() (both never return) and
// BackupPastZero().
template <class Faults>
int32_t Hull_PointContents(const clip_hull_t *hull, int32_t num, const vec3 &p)
{
    while (num >= 0) {
        if (num < hull->first_clipnode || num > hull->last_clipnode) Faults::BadPointNode();
        const clip_node_t *node = &hull->clip_nodes[num];
        num = node->children[Hull_PlaneDistance(&hull->planes[node->plane_num], p) >= 0 ? 0 : 1];
    }
    return num;
}

// Marks a point of Hull_PointContentsBatch whose walk met a node outside the
// hull (never a contents value: those are 16-bit).
constexpr int32_t HULL_BAD_NODE = INT32_MIN;
constexpr int HULL_BATCH_POINTS = 32;

// Hull_PointContents from the head node for `count` points at once (at most
// HULL_BATCH_POINTS): contents[i] is what Hull_PointContents gives for
// points[i], or HULL_BAD_NODE where that would have stopped on a bad node.
// The points that reach a node are kept together in `order`, front ones
// first; a group that splits leaves its back half on a stack (every split adds
// a group, so count - 1 entries suffice). An axial plane's test p - dist >= 0
// holds exactly when p >= dist, so where the group's lowest and highest
// coordinate agree the whole group goes one way without a test of each point;
// points that are not all finite are tested one by one everywhere.
inline void Hull_PointContentsBatch(const clip_hull_t *hull, const vec3 *points, int count,
                                    int32_t *contents)
{
    struct group_t {
        int32_t num;
        int begin, end;
        vec3 low, high;
    };
    int order[HULL_BATCH_POINTS];
    group_t pending[HULL_BATCH_POINTS];
    if (count > HULL_BATCH_POINTS) count = HULL_BATCH_POINTS;
    bool finite = true;
    for (int i = 0; i < count; i++) {
        order[i] = i;
        for (int axis = 0; axis < 3; axis++)
            finite = finite && std::isfinite(points[i][axis]);
    }
    auto bound = [&](group_t *group) {
        group->low = group->high = points[order[group->begin]];
        for (int i = group->begin + 1; i < group->end; i++)
            for (int axis = 0; axis < 3; axis++) {
                float c = points[order[i]][axis];
                if (c < group->low[axis]) group->low[axis] = c;
                if (c > group->high[axis]) group->high[axis] = c;
            }
    };
    int depth = 0;
    if (count > 0) {
        pending[0] = {hull->first_clipnode, 0, count, vec3{}, vec3{}};
        bound(&pending[0]);
        depth = 1;
    }
    while (depth > 0) {
        group_t group = pending[--depth];
        int32_t num = group.num;
        while (num >= 0) {
            if (num < hull->first_clipnode || num > hull->last_clipnode) {
                num = HULL_BAD_NODE;
                break;
            }
            const clip_node_t *node = &hull->clip_nodes[num];
            const plane_t *plane = &hull->planes[node->plane_num];
            if (finite && plane->type < 3) {
                if (group.low[plane->type] - plane->dist >= 0) {
                    num = node->children[0];
                    continue;
                }
                if (!(group.high[plane->type] - plane->dist >= 0)) {
                    num = node->children[1];
                    continue;
                }
            }
            int split = group.begin;
            for (int i = group.begin; i < group.end; i++) {
                if (!(Hull_PlaneDistance(plane, points[order[i]]) >= 0)) continue;
                int front = order[i];
                order[i] = order[split];
                order[split++] = front;
            }
            if (split == group.end) {
                num = node->children[0];
            } else if (split == group.begin) {
                num = node->children[1];
            } else {
                group_t back{node->children[1], split, group.end, vec3{}, vec3{}};
                bound(&back);
                pending[depth++] = back;
                group.end = split;
                bound(&group);
                num = node->children[0];
            }
        }
        for (int i = group.begin; i < group.end; i++)
            contents[order[i]] = num;
    }
}

inline void Hull_Lerp(const vec3 &a, const vec3 &b, float frac, vec3 &out)
{
    for (int k = 0; k < 3; k++)
        out[k] = a[k] + frac * (b[k] - a[k]);
}

// True when p1..p2 (fractions p1f..p2f) is free in this subtree.
template <class Faults, class Trace>
bool Hull_RecursiveCheck(const clip_hull_t *hull, int32_t num, float p1f, float p2f, const vec3 &p1,
                         const vec3 &p2, Trace *trace)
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
    if (num < hull->first_clipnode || num > hull->last_clipnode) Faults::BadTraceNode();

    const clip_node_t *node = &hull->clip_nodes[num];
    const plane_t *plane = &hull->planes[node->plane_num];
    float t1 = Hull_PlaneDistance(plane, p1);
    float t2 = Hull_PlaneDistance(plane, p2);
    if (t1 >= 0 && t2 >= 0)
        return Hull_RecursiveCheck<Faults>(hull, node->children[0], p1f, p2f, p1, p2, trace);
    if (t1 < 0 && t2 < 0)
        return Hull_RecursiveCheck<Faults>(hull, node->children[1], p1f, p2f, p1, p2, trace);

    // The crossing point is put slightly on p1's side of the plane. p1 is in
    // front only when t1 >= 0 holds, so a distance that is not a number (a
    // point or a box size from a game program) takes the back side.
    const bool front = t1 >= 0;
    float frac = front ? (t1 - DIST_EPSILON) / (t1 - t2) : (t1 + DIST_EPSILON) / (t1 - t2);
    // Such a distance also makes frac not a number: it is clamped to 0 with
    // the rest below 0, so that the backing-up below still ends.
    if (!(frac >= 0)) frac = 0;
    if (frac > 1) frac = 1;
    float midf = p1f + (p2f - p1f) * frac;
    vec3 mid;
    Hull_Lerp(p1, p2, frac, mid);
    int side = front ? 0 : 1;

    if (!Hull_RecursiveCheck<Faults>(hull, node->children[side], p1f, midf, p1, mid, trace))
        return false;
    if (Hull_PointContents<Faults>(hull, node->children[side ^ 1], mid) != CONTENTS_SOLID)
        return Hull_RecursiveCheck<Faults>(hull, node->children[side ^ 1], midf, p2f, mid, p2,
                                           trace);

    if (trace->all_solid) return false; // the move never left solid

    if (side == 0) {
        trace->plane_normal = plane->normal;
        trace->plane_dist = plane->dist;
    } else {
        for (int k = 0; k < 3; k++)
            trace->plane_normal[k] = -plane->normal[k];
        trace->plane_dist = -plane->dist;
    }

    while (Hull_PointContents<Faults>(hull, hull->first_clipnode, mid) == CONTENTS_SOLID) {
        frac -= 0.1f;
        if (frac < 0) {
            trace->fraction = midf;
            trace->end_pos = mid;
            Faults::BackupPastZero();
            return false;
        }
        midf = p1f + (p2f - p1f) * frac;
        Hull_Lerp(p1, p2, frac, mid);
    }
    trace->fraction = midf;
    trace->end_pos = mid;
    return false;
}
