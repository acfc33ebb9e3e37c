// The six clip nodes and axial planes of a box hull.
#include "world/hull_check.h"

void Hull_InitBox(clip_hull_t *hull, clip_node_t *nodes, plane_t *planes)
{
    hull->clip_nodes = nodes;
    hull->planes = planes;
    hull->first_clipnode = 0;
    hull->last_clipnode = BOX_HULL_NODES - 1;
    hull->clip_mins = vec3{};
    hull->clip_maxs = vec3{};
    // Holds by construction: each child is either node i + 1 or a negative contents value, so
    // Hull_WalksStayInside need not be run.
    hull->walks_stay_inside = true;
    for (int i = 0; i < BOX_HULL_NODES; i++) {
        nodes[i].plane_num = i;
        int side = i & 1;
        // Even nodes test a maximum, so their front is open; odd nodes test a minimum, so their
        // back is.
        nodes[i].children[side] = int16_t(CONTENTS_EMPTY);
        nodes[i].children[side ^ 1] = int16_t(i != BOX_HULL_NODES - 1 ? i + 1 : CONTENTS_SOLID);
        planes[i] = plane_t{};
        planes[i].type = uint8_t(i >> 1);
        planes[i].normal[i >> 1] = 1;
    }
}

void Hull_SetBox(plane_t *planes, const vec3 &mins, const vec3 &maxs)
{
    // A point on a plane counts as in front: with a box from -16 to 16, x = 16 is outside while x
    // = -16 goes on to the next test.
    planes[0].dist = maxs[0];
    planes[1].dist = mins[0];
    planes[2].dist = maxs[1];
    planes[3].dist = mins[1];
    planes[4].dist = maxs[2];
    planes[5].dist = mins[2];
}

bool Hull_WalksStayInside(const clip_hull_t *hull)
{
    if (hull->first_clipnode < 0) return true; // the walk starts at a leaf
    if (hull->first_clipnode > hull->last_clipnode) return false;
    for (int32_t i = hull->first_clipnode; i <= hull->last_clipnode; i++)
        for (int side = 0; side < 2; side++) {
            // Negative children are contents and end a walk; a child at or before its own node
            // could loop.
            int32_t child = hull->clip_nodes[i].children[side];
            if (child >= 0 && (child <= i || child > hull->last_clipnode)) return false;
        }
    return true;
}
