// The BSP tree of a set of axis-aligned boxes: split planes are box faces, chosen so
// that they cut as few boxes as possible and balance the two sides, until every
// region holds one contents.
#include "level_bsp.h"

#include <algorithm>
#include <cstdlib>

#include "world/map_format.h"

namespace
{

struct Region {
    int32_t mins[3];
    int32_t maxs[3];
};

struct RankedBox {
    int rank;
    int32_t contents;
    int32_t mins[3];
    int32_t maxs[3];
};

struct Builder {
    LevelTree tree;
    int32_t outside;

    int32_t AddLeaf(int32_t contents, const Region &r)
    {
        LevelTreeLeaf leaf{};
        leaf.contents = contents;
        std::copy(r.mins, r.mins + 3, leaf.mins);
        std::copy(r.maxs, r.maxs + 3, leaf.maxs);
        tree.leafs.push_back(leaf);
        return -1 - int32_t(tree.leafs.size() - 1);
    }

    int32_t AddNode(int axis, int32_t dist, const Region &r)
    {
        LevelTreeNode node{};
        node.axis = axis;
        node.dist = dist;
        std::copy(r.mins, r.mins + 3, node.mins);
        std::copy(r.maxs, r.maxs + 3, node.maxs);
        tree.nodes.push_back(node);
        return int32_t(tree.nodes.size() - 1);
    }

    int32_t BuildInside(const Region &r, const std::vector<RankedBox> &boxes);
    int32_t BuildBounds(int step, const Region &r, const Region &bounds,
                        const std::vector<RankedBox> &boxes);
};

bool Covers(const RankedBox &b, const Region &r)
{
    for (int i = 0; i < 3; i++)
        if (b.mins[i] > r.mins[i] || b.maxs[i] < r.maxs[i]) return false;
    return true;
}

// The contents of the whole region, or false when the region is not known to be uniform.
bool UniformContents(const Region &r, const std::vector<RankedBox> &boxes, int32_t *contents)
{
    if (boxes.empty()) {
        *contents = CONTENTS_EMPTY;
        return true;
    }
    int top = 0;
    for (const RankedBox &b : boxes)
        top = std::max(top, b.rank);
    for (const RankedBox &b : boxes) {
        if (b.rank == top && Covers(b, r)) {
            *contents = b.contents;
            return true;
        }
    }
    return false;
}

struct Split {
    int axis = -1;
    int32_t dist = 0;
    long score = 0;
};

// Among the box faces strictly inside the region, the one that cuts the fewest boxes and
// leaves the two sides most even. A region that is not uniform always has one: some box
// overlaps it without covering it, so one of that box's faces lies inside.
Split ChooseSplit(const Region &r, const std::vector<RankedBox> &boxes)
{
    Split best;
    for (const RankedBox &cand : boxes) {
        for (int axis = 0; axis < 3; axis++) {
            for (int32_t d : {cand.mins[axis], cand.maxs[axis]}) {
                if (d <= r.mins[axis] || d >= r.maxs[axis]) continue;
                long cut = 0, front = 0, back = 0;
                for (const RankedBox &b : boxes) {
                    if (b.mins[axis] < d && b.maxs[axis] > d) cut++;
                    if (b.maxs[axis] > d) front++;
                    if (b.mins[axis] < d) back++;
                }
                long score = cut * 8 + std::labs(front - back);
                if (best.axis < 0 || score < best.score) {
                    best.axis = axis;
                    best.dist = d;
                    best.score = score;
                }
            }
        }
    }
    return best;
}

// The boxes that overlap the region with some volume, clipped to it.
std::vector<RankedBox> ClipBoxes(const std::vector<RankedBox> &boxes, const Region &r)
{
    std::vector<RankedBox> out;
    for (RankedBox b : boxes) {
        bool overlaps = true;
        for (int i = 0; i < 3; i++) {
            b.mins[i] = std::max(b.mins[i], r.mins[i]);
            b.maxs[i] = std::min(b.maxs[i], r.maxs[i]);
            if (b.mins[i] >= b.maxs[i]) overlaps = false;
        }
        if (overlaps) out.push_back(b);
    }
    return out;
}

int32_t Builder::BuildInside(const Region &r, const std::vector<RankedBox> &boxes)
{
    int32_t contents;
    if (UniformContents(r, boxes, &contents)) return AddLeaf(contents, r);
    Split s = ChooseSplit(r, boxes);
    int32_t n = AddNode(s.axis, s.dist, r);
    Region front = r, back = r;
    front.mins[s.axis] = s.dist;
    back.maxs[s.axis] = s.dist;
    int32_t c0 = BuildInside(front, ClipBoxes(boxes, front));
    int32_t c1 = BuildInside(back, ClipBoxes(boxes, back));
    tree.nodes[n].child[0] = c0;
    tree.nodes[n].child[1] = c1;
    return n;
}

// Six nodes on the faces of the bounds put everything beyond them in outside leafs;
// step 2k cuts at bounds.mins[k], step 2k + 1 at bounds.maxs[k].
int32_t Builder::BuildBounds(int step, const Region &r, const Region &bounds,
                             const std::vector<RankedBox> &boxes)
{
    if (step == 6) return BuildInside(r, boxes);
    int axis = step / 2;
    bool low = step % 2 == 0;
    int32_t d = low ? bounds.mins[axis] : bounds.maxs[axis];
    int32_t n = AddNode(axis, d, r);
    Region front = r, back = r;
    front.mins[axis] = d;
    back.maxs[axis] = d;
    int32_t c0, c1;
    if (low) {
        c0 = BuildBounds(step + 1, front, bounds, boxes);
        c1 = AddLeaf(outside, back);
    } else {
        c0 = AddLeaf(outside, front);
        c1 = BuildBounds(step + 1, back, bounds, boxes);
    }
    tree.nodes[n].child[0] = c0;
    tree.nodes[n].child[1] = c1;
    return n;
}

} // namespace

int Level_ContentsRank(int32_t contents)
{
    switch (contents) {
    case CONTENTS_SOLID:
        return 5;
    case CONTENTS_SKY:
        return 4;
    case CONTENTS_LAVA:
        return 3;
    case CONTENTS_SLIME:
        return 2;
    case CONTENTS_WATER:
        return 1;
    default:
        return 0;
    }
}

LevelTree Level_BuildTree(const std::vector<LevelBox> &boxes, const int32_t bmin[3],
                          const int32_t bmax[3], int32_t outside)
{
    Builder b;
    b.outside = outside;
    Region all;
    for (int i = 0; i < 3; i++) {
        all.mins[i] = -LEVEL_UNBOUNDED;
        all.maxs[i] = LEVEL_UNBOUNDED;
    }
    Region bounds;
    bool empty = false;
    for (int i = 0; i < 3; i++) {
        bounds.mins[i] = bmin[i];
        bounds.maxs[i] = bmax[i];
        if (bmin[i] >= bmax[i]) empty = true;
    }
    if (empty) {
        int32_t n = b.AddNode(0, 0, all);
        Region front = all, back = all;
        front.mins[0] = 0;
        back.maxs[0] = 0;
        b.tree.nodes[n].child[0] = b.AddLeaf(outside, front);
        b.tree.nodes[n].child[1] = b.AddLeaf(outside, back);
        return std::move(b.tree);
    }
    std::vector<RankedBox> ranked;
    for (const LevelBox &lb : boxes) {
        RankedBox r{Level_ContentsRank(lb.contents), lb.contents, {}, {}};
        std::copy(lb.mins, lb.mins + 3, r.mins);
        std::copy(lb.maxs, lb.maxs + 3, r.maxs);
        ranked.push_back(r);
    }
    b.BuildBounds(0, all, bounds, ClipBoxes(ranked, bounds));
    return std::move(b.tree);
}

std::vector<LevelBox> Level_GrowBoxes(const std::vector<LevelBox> &boxes,
                                      const int32_t hull_mins[3], const int32_t hull_maxs[3])
{
    std::vector<LevelBox> out;
    for (const LevelBox &b : boxes) {
        if (b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY) continue;
        LevelBox g = b;
        g.contents = CONTENTS_SOLID;
        for (int i = 0; i < 3; i++) {
            g.mins[i] = b.mins[i] - hull_maxs[i];
            g.maxs[i] = b.maxs[i] - hull_mins[i];
        }
        out.push_back(g);
    }
    return out;
}
