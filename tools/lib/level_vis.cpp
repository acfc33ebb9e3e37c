// Visibility between the world's leafs, erring on the side of "visible":
//  1. leafs that share a face see each other;
//  2. leafs not joined through open (non-solid) leafs never see each other;
//  3. otherwise two leafs see each other when some segment between their sample
//     points (a grid of up to 5 points per axis, 1 unit inside the leaf) passes through
//     the inside of no opaque (solid or sky) box;
//  4. finally every row is grown by one step: a leaf also sees the neighbours of every
//     leaf it sees, which covers sight lines that slip between the sample points.
#include "level_bsp.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "world/map_format.h"

namespace
{

using Point = std::array<double, 3>;

struct OpaqueBox {
    double mins[3];
    double maxs[3];
};

// The segment a..b enters the open inside of the box (touching its faces does not count).
bool SegmentEntersBox(const Point &a, const Point &b, const OpaqueBox &box)
{
    double t0 = 0.0, t1 = 1.0;
    for (int i = 0; i < 3; i++) {
        double d = b[i] - a[i];
        if (d == 0.0) {
            if (a[i] <= box.mins[i] || a[i] >= box.maxs[i]) return false;
            continue;
        }
        double ta = (box.mins[i] - a[i]) / d;
        double tb = (box.maxs[i] - a[i]) / d;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 >= t1) return false;
    }
    return true;
}

bool SegmentClear(const Point &a, const Point &b, const std::vector<OpaqueBox> &opaque)
{
    for (const OpaqueBox &box : opaque)
        if (SegmentEntersBox(a, b, box)) return false;
    return true;
}

std::vector<Point> SamplePoints(const LevelTreeLeaf &leaf)
{
    std::vector<double> axis_points[3];
    for (int i = 0; i < 3; i++) {
        double lo = leaf.mins[i], hi = leaf.maxs[i];
        double inset = std::min(1.0, (hi - lo) * 0.25);
        lo += inset;
        hi -= inset;
        int n = std::clamp(int(std::ceil((hi - lo) / 128.0)) + 1, 2, 5);
        for (int k = 0; k < n; k++)
            axis_points[i].push_back(lo + (hi - lo) * k / (n - 1));
    }
    std::vector<Point> points;
    for (double x : axis_points[0])
        for (double y : axis_points[1])
            for (double z : axis_points[2])
                points.push_back(Point{x, y, z});
    return points;
}

// The leafs share a face of some area.
bool Adjacent(const LevelTreeLeaf &a, const LevelTreeLeaf &b)
{
    int touching = 0;
    for (int i = 0; i < 3; i++) {
        if (a.maxs[i] == b.mins[i] || b.maxs[i] == a.mins[i])
            touching++;
        else if (a.maxs[i] < b.mins[i] || b.maxs[i] < a.mins[i])
            return false;
    }
    return touching == 1;
}

std::vector<int> Components(const std::vector<std::vector<int>> &neighbours)
{
    std::vector<int> component(neighbours.size(), -1);
    int count = 0;
    for (size_t start = 0; start < neighbours.size(); start++) {
        if (component[start] >= 0) continue;
        std::vector<size_t> stack{start};
        component[start] = count;
        while (!stack.empty()) {
            size_t i = stack.back();
            stack.pop_back();
            for (int j : neighbours[i]) {
                if (component[j] < 0) {
                    component[j] = count;
                    stack.push_back(size_t(j));
                }
            }
        }
        count++;
    }
    return component;
}

// Only the opaque boxes that reach into the bounds of both leafs together can cut a segment
// between them.
void BoxesBetween(const LevelTreeLeaf &a, const LevelTreeLeaf &b,
                  const std::vector<OpaqueBox> &opaque, std::vector<OpaqueBox> *out)
{
    out->clear();
    double lo[3], hi[3];
    for (int i = 0; i < 3; i++) {
        lo[i] = std::min(a.mins[i], b.mins[i]);
        hi[i] = std::max(a.maxs[i], b.maxs[i]);
    }
    for (const OpaqueBox &box : opaque) {
        bool reaches = true;
        for (int i = 0; i < 3 && reaches; i++)
            reaches = box.mins[i] < hi[i] && box.maxs[i] > lo[i];
        if (reaches) out->push_back(box);
    }
}

bool SamplesSeeEachOther(const std::vector<Point> &a, const std::vector<Point> &b,
                         const std::vector<OpaqueBox> &opaque)
{
    for (const Point &p : a)
        for (const Point &q : b)
            if (SegmentClear(p, q, opaque)) return true;
    return false;
}

} // namespace

std::vector<std::vector<bool>> Level_ComputeVisibility(const std::vector<LevelTreeLeaf> &leafs,
                                                       const std::vector<LevelBox> &boxes)
{
    size_t n = leafs.size();
    std::vector<OpaqueBox> opaque;
    for (const LevelBox &b : boxes) {
        if (b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY) continue;
        OpaqueBox o;
        for (int i = 0; i < 3; i++) {
            o.mins[i] = b.mins[i];
            o.maxs[i] = b.maxs[i];
        }
        opaque.push_back(o);
    }
    std::vector<std::vector<int>> neighbours(n);
    for (size_t i = 0; i < n; i++)
        for (size_t j = i + 1; j < n; j++)
            if (Adjacent(leafs[i], leafs[j])) {
                neighbours[i].push_back(int(j));
                neighbours[j].push_back(int(i));
            }
    std::vector<int> component = Components(neighbours);
    std::vector<std::vector<Point>> samples(n);
    for (size_t i = 0; i < n; i++)
        samples[i] = SamplePoints(leafs[i]);

    std::vector<std::vector<bool>> sees(n, std::vector<bool>(n, false));
    std::vector<OpaqueBox> between;
    for (size_t i = 0; i < n; i++) {
        sees[i][i] = true;
        for (int j : neighbours[i])
            sees[i][size_t(j)] = true;
        for (size_t j = i + 1; j < n; j++) {
            if (sees[i][j] || component[i] != component[j]) continue;
            BoxesBetween(leafs[i], leafs[j], opaque, &between);
            if (SamplesSeeEachOther(samples[i], samples[j], between))
                sees[i][j] = sees[j][i] = true;
        }
    }

    std::vector<std::vector<bool>> grown = sees;
    for (size_t i = 0; i < n; i++)
        for (size_t k = 0; k < n; k++)
            if (sees[i][k])
                for (int m : neighbours[k]) {
                    grown[i][size_t(m)] = true;
                    grown[size_t(m)][i] = true;
                }
    return grown;
}

std::vector<uint8_t> Level_CompressRow(const std::vector<uint8_t> &row)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < row.size();) {
        if (row[i] != 0) {
            out.push_back(row[i++]);
            continue;
        }
        size_t run = 0;
        while (i < row.size() && row[i] == 0 && run < 255) {
            run++;
            i++;
        }
        out.push_back(0);
        out.push_back(uint8_t(run));
    }
    return out;
}
