// Internal to the level compiler: the axis-aligned BSP tree of a set of boxes,
// and the visibility between the world's leafs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "level_compiler.h"

// Stands for an unbounded side of a region; clamped to int16 when written.
constexpr int32_t LEVEL_UNBOUNDED = 1 << 20;

// A node splits on the axial plane p[axis] = dist: child 0 holds p[axis] >= dist, child 1 the
// rest, as the server's hull walk decides. A child >= 0 is a node, a negative child c is
// leaf -1 - c. mins..maxs is the node's region.
struct LevelTreeNode {
    int axis;
    int32_t dist;
    int32_t child[2];
    int32_t mins[3];
    int32_t maxs[3];
};

// A region of uniform contents.
struct LevelTreeLeaf {
    int32_t contents;
    int32_t mins[3];
    int32_t maxs[3];
};

struct LevelTree {
    std::vector<LevelTreeNode> nodes; // node 0 is the root
    std::vector<LevelTreeLeaf> leafs;
};

// The tree of the boxes inside bounds bmin..bmax (where the highest-ranked box containing a
// point decides, and no box means empty) with every point outside the bounds given the
// outside contents. Empty bounds give one node whose children are both outside.
LevelTree Level_BuildTree(const std::vector<LevelBox> &boxes, const int32_t bmin[3],
                          const int32_t bmax[3], int32_t outside);

// Where boxes overlap, the higher rank wins: solid, sky, lava, slime, water, then empty.
int Level_ContentsRank(int32_t contents);

// Boxes that block a hull: solid and sky boxes, grown by the hull's box (a point p is inside
// the grown box exactly when the box p + hull_mins .. p + hull_maxs overlaps the original).
std::vector<LevelBox> Level_GrowBoxes(const std::vector<LevelBox> &boxes,
                                      const int32_t hull_mins[3], const int32_t hull_maxs[3]);

// Per-leaf visibility of the given non-solid leafs: rows[i][j] is true when leaf j may be
// seen from leaf i. Opaque: the solid and sky boxes.
std::vector<std::vector<bool>> Level_ComputeVisibility(const std::vector<LevelTreeLeaf> &leafs,
                                                       const std::vector<LevelBox> &boxes);

// A visibility row as the map loader decodes it: a zero byte followed by a count (1 to 255)
// stands for that many zero bytes; any other byte stands for itself.
std::vector<uint8_t> Level_CompressRow(const std::vector<uint8_t> &row);
