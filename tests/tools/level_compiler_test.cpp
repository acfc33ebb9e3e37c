// The level compiler, checked against its own descriptions: the compiled trees are
// walked here through the map format's readers and compared with contents worked
// out directly from the (grown) boxes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "level_bsp.h"
#include "level_compiler.h"
#include "world/map_format.h"

namespace
{

struct Point {
    float v[3];
};

// A map file read back through the format's readers.
struct LoadedMap {
    map_header_t header{};
    std::vector<map_plane_t> planes;
    std::vector<map_node_t> nodes;
    std::vector<map_leaf_t> leafs;
    std::vector<map_clipnode_t> clipnodes;
    std::vector<map_model_t> models;
    std::vector<uint8_t> vis;
    std::string entities;
};

// Decodes a lump of fixed-size records by calling read at the start of each. A partial record at
// the end is left out: 50 bytes of 20-byte records give two.
template <typename T, typename F>
std::vector<T> ReadLump(const std::vector<uint8_t> &file, const map_lump_t &lump, size_t size,
                        F read)
{
    std::vector<T> out;
    for (int32_t at = 0; at + int32_t(size) <= lump.length; at += int32_t(size))
        out.push_back(read(file.data() + lump.offset + at));
    return out;
}

// Checks the header and the extent of the lumps before decoding them into vectors, so that the
// tests can use plain indices. The checks are EXPECTs because ASSERT cannot be used in a function
// that returns a value.
LoadedMap LoadMap(const std::vector<uint8_t> &file)
{
    LoadedMap m;
    EXPECT_TRUE(Map_ReadHeader(file.data(), file.size(), &m.header));
    for (int i = 0; i < HEADER_LUMPS; i++) {
        const map_lump_t &lump = m.header.lumps[i];
        EXPECT_TRUE(Map_LumpInFile(lump, file.size())) << "lump " << i;
        // A record size of 0 means there is no multiple to check, and would otherwise be a
        // division by zero.
        if (map_lump_record_size[i]) {
            EXPECT_EQ(size_t(lump.length) % map_lump_record_size[i], 0u) << "lump " << i;
        }
    }
    const map_lump_t *l = m.header.lumps;
    m.planes = ReadLump<map_plane_t>(file, l[LUMP_PLANES], MAP_PLANE_SIZE, Map_ReadPlane);
    m.nodes = ReadLump<map_node_t>(file, l[LUMP_NODES], MAP_NODE_SIZE, Map_ReadNode);
    m.leafs = ReadLump<map_leaf_t>(file, l[LUMP_LEAFS], MAP_LEAF_SIZE, Map_ReadLeaf);
    m.clipnodes =
        ReadLump<map_clipnode_t>(file, l[LUMP_CLIPNODES], MAP_CLIPNODE_SIZE, Map_ReadClipnode);
    m.models = ReadLump<map_model_t>(file, l[LUMP_MODELS], MAP_MODEL_SIZE, Map_ReadModel);
    const uint8_t *vis = file.data() + l[LUMP_VISIBILITY].offset;
    m.vis.assign(vis, vis + l[LUMP_VISIBILITY].length);
    const char *text = reinterpret_cast<const char *>(file.data() + l[LUMP_ENTITIES].offset);
    m.entities.assign(text, size_t(l[LUMP_ENTITIES].length));
    return m;
}

// Signed distance from the plane, positive on the side its normal points to. For normal (0, 0, 1)
// and dist 16, a point at z 24 gives 8. The callers decide where a distance of exactly 0 belongs.
float PlaneDistance(const LoadedMap &m, int32_t plane_num, const Point &p)
{
    const map_plane_t &pl = m.planes.at(size_t(plane_num));
    return pl.normal[0] * p.v[0] + pl.normal[1] * p.v[1] + pl.normal[2] * p.v[2] - pl.dist;
}

// The server's hull walk over the node tree (hull 0): a point on a plane goes to the front.
int32_t Hull0Contents(const LoadedMap &m, int32_t head, const Point &p)
{
    int32_t num = head;
    // The step limit turns a tree that loops into a test failure instead of a hang.
    for (int steps = 0; steps < 100000; steps++) {
        const map_node_t &n = m.nodes.at(size_t(num));
        int16_t child = n.children[PlaneDistance(m, n.plane_num, p) >= 0 ? 0 : 1];
        // A negative child names a leaf: -1 is leaf 0 and -3 is leaf 2.
        if (child < 0) return m.leafs.at(size_t(-1 - child)).contents;
        num = child;
    }
    ADD_FAILURE() << "node tree has a loop";
    return 0;
}

// In the clip nodes a negative child is the contents value itself, so no leaf is looked up. If the
// tree loops, the walk gives up with a node number of 0 or more, which the comparison with the
// expected contents then reports.
int32_t ClipContents(const LoadedMap &m, int32_t head, const Point &p)
{
    int32_t num = head;
    for (int steps = 0; num >= 0 && steps < 100000; steps++) {
        const map_clipnode_t &n = m.clipnodes.at(size_t(num));
        num = n.children[PlaneDistance(m, n.plane_num, p) >= 0 ? 0 : 1];
    }
    return num;
}

// Picks the tree for the hull: hull 0 walks the nodes and leafs, the others walk the clip nodes.
// Both start at the model's own head node, and model 0 is the world.
int32_t HullContents(const LoadedMap &m, int model, int hull, const Point &p)
{
    const map_model_t &mod = m.models.at(size_t(model));
    return hull == 0 ? Hull0Contents(m, mod.head_node[0], p)
                     : ClipContents(m, mod.head_node[hull], p);
}

// The leaf search of the map loader: a point on a plane goes to the back.
int32_t PointInLeaf(const LoadedMap &m, int32_t head, const Point &p)
{
    // Hull0Contents sends a point on a plane the other way, so tests that compare a found leaf's
    // contents with the boxes first move their points off the planes.
    int32_t num = head;
    for (;;) {
        const map_node_t &n = m.nodes.at(size_t(num));
        int16_t child = n.children[PlaneDistance(m, n.plane_num, p) > 0 ? 0 : 1];
        if (child < 0) return -1 - child;
        num = child;
    }
}

// The loader's row decoding; false when the coded row runs past the lump or past the row.
bool DecompressRow(const LoadedMap &m, int32_t offset, size_t row_bytes, std::vector<uint8_t> *row)
{
    // A nonzero byte stands for itself, and a zero is followed by the number of zeros it
    // represents: 05 00 0B 80 decodes to 05, eleven zeros and 80, which is 13 bytes. An offset of
    // -1 becomes a huge index and fails at the first bounds check.
    row->clear();
    size_t at = size_t(offset);
    while (row->size() < row_bytes) {
        if (at >= m.vis.size()) return false;
        uint8_t b = m.vis[at++];
        if (b) {
            row->push_back(b);
            continue;
        }
        if (at >= m.vis.size()) return false;
        row->insert(row->end(), m.vis[at++], 0);
    }
    // A run can overshoot: a run of 5 zeros in a 3-byte row leaves 5 bytes, and the row is
    // refused.
    return row->size() == row_bytes;
}

bool RowSees(const std::vector<uint8_t> &row, int32_t leaf)
{
    // Rows have no bit for leaf 0, so leaf numbers are shifted down by one. Leaf 1 is bit 0 of
    // byte 0; leaf 10 is bit 1 of byte 1. Callers must pass a leaf of 1 or more.
    return row[size_t(leaf - 1) >> 3] & (1 << ((leaf - 1) & 7));
}

// ---- Contents worked out directly from the description ----

const int32_t *HullMins(int hull)
{
    // Hull 0 has no box, but would get hull 2's here, so callers deal with hull 0 before asking.
    return hull == 1 ? HULL1_MINS : HULL2_MINS;
}
const int32_t *HullMaxs(int hull)
{
    return hull == 1 ? HULL1_MAXS : HULL2_MAXS;
}

// Decides which contents win where boxes overlap. Empty ranks 0, below the five listed kinds, so a
// box of one of these replaces the empty starting value in ExpectedContents.
int Rank(int32_t c)
{
    switch (c) {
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
    }
    return 0;
}

// The lower faces belong to the box and the upper ones do not. Of two boxes spanning 0 to 64 and
// 64 to 128, a point at 64 is in the second alone, which agrees with a hull walk that sends points
// on a plane to the front.
bool Inside(const Point &p, const float *mins, const float *maxs)
{
    for (int i = 0; i < 3; i++)
        if (p.v[i] < mins[i] || p.v[i] >= maxs[i]) return false;
    return true;
}

// Hull 0: the highest-ranked box holding the point, else empty; the world is solid outside
// the bounds of its boxes. Hulls 1 and 2: solid where the hull's box around the point
// overlaps a solid or sky box, or leaves the world's bounds.
int32_t ExpectedContents(const std::vector<LevelBox> &boxes, bool world, int hull, const Point &p)
{
    // The bounds start inside out so that the first box replaces them. With no boxes they stay
    // that way, and Inside is false for every point.
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (const LevelBox &b : boxes)
        for (int i = 0; i < 3; i++) {
            lo[i] = std::min(lo[i], float(b.mins[i]));
            hi[i] = std::max(hi[i], float(b.maxs[i]));
        }
    if (hull == 0) {
        // This applies to the world alone: outside the boxes of a brush entity the result is
        // empty.
        if (world && !Inside(p, lo, hi)) return CONTENTS_SOLID;
        int32_t best = CONTENTS_EMPTY;
        for (const LevelBox &b : boxes) {
            float mins[3] = {float(b.mins[0]), float(b.mins[1]), float(b.mins[2])};
            float maxs[3] = {float(b.maxs[0]), float(b.maxs[1]), float(b.maxs[2])};
            if (Inside(p, mins, maxs) && Rank(b.contents) > Rank(best)) best = b.contents;
        }
        return best;
    }
    const int32_t *hmins = HullMins(hull), *hmaxs = HullMaxs(hull);
    if (world) {
        float open_lo[3], open_hi[3];
        for (int i = 0; i < 3; i++) {
            // The point must stay far enough inside for the whole hull box to fit. With a hull min
            // of -16, a world that begins at -272 is open from -256; on the upper side the hull's
            // max is taken off in the same way.
            open_lo[i] = lo[i] - float(hmins[i]);
            open_hi[i] = hi[i] - float(hmaxs[i]);
        }
        if (!Inside(p, open_lo, open_hi)) return CONTENTS_SOLID;
    }
    for (const LevelBox &b : boxes) {
        // Liquids do not block a hull, so they leave no trace in hulls 1 and 2.
        if (b.contents != CONTENTS_SOLID && b.contents != CONTENTS_SKY) continue;
        float mins[3], maxs[3];
        for (int i = 0; i < 3; i++) {
            // Testing a hull box against a level box is the same as testing its origin against the
            // level box grown by the hull, with mins and maxs swapped. For a box from 100 to 140
            // and a hull from -16 to 16, the origin is blocked from 84 up to 156.
            mins[i] = float(b.mins[i] - hmaxs[i]);
            maxs[i] = float(b.maxs[i] - hmins[i]);
        }
        if (Inside(p, mins, maxs)) return CONTENTS_SOLID;
    }
    return CONTENTS_EMPTY;
}

// Random points around the boxes, and points on and half a unit beside every face of the
// boxes as grown for the hull.
std::vector<Point> SamplePoints(const std::vector<LevelBox> &boxes, int hull, unsigned seed)
{
    // A fixed seed gives the same points on each run with the same library, so a mismatch can be
    // reproduced.
    std::mt19937 rng(seed);
    std::vector<LevelBox> faces = boxes;
    // Hull 0 must skip the growing, since HullMins and HullMaxs would answer with hull 2's box.
    if (hull)
        for (LevelBox &b : faces)
            for (int i = 0; i < 3; i++) {
                b.mins[i] -= HullMaxs(hull)[i];
                b.maxs[i] -= HullMins(hull)[i];
            }
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (const LevelBox &b : faces)
        for (int i = 0; i < 3; i++) {
            // The margin of 64 units puts some of the points outside the boxes, where the world
            // has to be solid and a brush entity empty.
            lo[i] = std::min(lo[i], float(b.mins[i]) - 64);
            hi[i] = std::max(hi[i], float(b.maxs[i]) + 64);
        }
    auto uniform = [&](float a, float b) {
        return std::uniform_real_distribution<float>(a, b)(rng);
    };
    std::vector<Point> points;
    for (int k = 0; k < 2000; k++)
        points.push_back(
            Point{{uniform(lo[0], hi[0]), uniform(lo[1], hi[1]), uniform(lo[2], hi[2])}});
    for (const LevelBox &b : faces) {
        for (int axis = 0; axis < 3; axis++) {
            for (int32_t face : {b.mins[axis], b.maxs[axis]}) {
                // Box coordinates are whole numbers, so the half-unit offsets lie clearly on
                // either side of the face and 0 lies exactly on it, where the front or back rule
                // matters. With six rounds and two points a round, each box adds 6 * 3 * 6 * 2 =
                // 216 points.
                for (float offset : {-0.5f, 0.0f, 0.5f}) {
                    for (int k = 0; k < 6; k++) {
                        Point p;
                        for (int i = 0; i < 3; i++)
                            p.v[i] = uniform(float(b.mins[i]) - 8, float(b.maxs[i]) + 8);
                        p.v[axis] = float(face) + offset;
                        points.push_back(p);
                        // A corner of the face as well: edges are where splits go wrong.
                        Point c = p;
                        // Sets the next axis to one of the box's own limits, the lower for even k
                        // and the upper for odd k. With offset 0 the point then lies on two planes
                        // at once.
                        c.v[(axis + 1) % 3] =
                            float(k & 1 ? b.maxs[(axis + 1) % 3] : b.mins[(axis + 1) % 3]);
                        points.push_back(c);
                    }
                }
            }
        }
    }
    return points;
}

// Compiles and reports a failure with the compiler's message. An empty result is the sign of
// failure, and it is still returned to the caller.
std::vector<uint8_t> Compile(const LevelDescription &desc, int version = 29)
{
    std::string error;
    LevelCompileOptions options;
    options.version = version;
    std::vector<uint8_t> bytes = CompileLevel(desc, options, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// Every hull of every model agrees with the boxes at every sample point.
void ExpectHullsMatchBoxes(const LevelDescription &desc)
{
    LoadedMap m = LoadMap(Compile(desc));
    // Builds the expected model order: the world first, then the brush entities as they appear in
    // the description. Point entities take no model, so they are passed over. The pointers refer
    // into desc, which outlives the list.
    std::vector<const std::vector<LevelBox> *> model_boxes{&desc.world_boxes};
    for (const LevelEntity &e : desc.entities)
        if (e.brush) model_boxes.push_back(&e.boxes);
    ASSERT_EQ(m.models.size(), model_boxes.size());
    for (size_t model = 0; model < model_boxes.size(); model++) {
        for (int hull = 0; hull < 3; hull++) {
            int mismatches = 0;
            // The seed differs for each model and hull, for example 5 for model 1 and hull 2, so
            // they do not share one random sequence.
            for (const Point &p :
                 SamplePoints(*model_boxes[model], hull, unsigned(model * 3 + hull))) {
                int32_t want = ExpectedContents(*model_boxes[model], model == 0, hull, p);
                int32_t got = HullContents(m, int(model), hull, p);
                // The count goes up for every mismatch, but only the first five are printed, so
                // that a broken tree does not flood the log with thousands of lines. The check
                // after the loop reports the total.
                if (want != got && mismatches++ < 5)
                    ADD_FAILURE() << "model " << model << " hull " << hull << " at (" << p.v[0]
                                  << " " << p.v[1] << " " << p.v[2] << "): " << got << ", want "
                                  << want;
            }
            EXPECT_EQ(mismatches, 0) << "model " << model << " hull " << hull;
        }
    }
}

// A room with a pillar, a lava pit under a water box (lava wins), slime, a sky patch in the
// ceiling, and a brush entity of a solid box and a water box.
LevelDescription MixedLevel()
{
    // Other tests rely on these numbers: the 16-unit walls around -256 put the world's lowest x at
    // -272, and the door's two boxes together span x 100 to 180.
    return LevelBuilder()
        .World("message", "mixed")
        .Room({-256, -256, 0}, {256, 256, 192}, 16)
        .Box(CONTENTS_SOLID, {-32, -32, 0}, {32, 32, 192})
        .Box(CONTENTS_LAVA, {64, 64, 0}, {128, 128, 32})
        .Box(CONTENTS_WATER, {96, 96, 0}, {192, 192, 64})
        .Box(CONTENTS_SLIME, {-200, 100, 0}, {-100, 200, 20})
        .Box(CONTENTS_SKY, {-64, -64, 192}, {64, 64, 208})
        .Box(CONTENTS_WATER, {-250, -250, 0}, {-150, -150, 250})
        .Entity({{"classname", "info_player_start"}, {"origin", "-128 -128 24"}})
        .Brush({{"classname", "func_door"}},
               {Level_MakeBox(CONTENTS_SOLID, {100, -200, 0}, {140, -100, 128}),
                Level_MakeBox(CONTENTS_WATER, {140, -200, 0}, {180, -100, 64})})
        .Build();
}

std::string ReadTextFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

LevelDescription DemoLevel()
{
    // Read from the source tree, so the test follows the demo level as it is now, and edits to
    // that file can change the results of the tests that use it.
    std::string path = std::string(KORVATH_SOURCE_DIR) + "/demo/maps/start.lvl";
    LevelDescription desc;
    std::string error;
    EXPECT_TRUE(ParseLevel(ReadTextFile(path), path, &desc, &error)) << error;
    return desc;
}

// Two closed rooms side by side, with solid walls between them.
LevelDescription WalledRooms()
{
    // The rooms' insides end at x -16 and 16, and each has 16-unit walls outside that. The walls
    // meet at x 0 and form 32 units of solid without an opening.
    return LevelBuilder()
        .Room({-512, -128, 0}, {-16, 128, 128}, 16)
        .Room({16, -128, 0}, {512, 128, 128}, 16)
        .Build();
}

} // namespace

TEST(LevelCompiler, HullsMatchTheBoxes)
{
    ExpectHullsMatchBoxes(MixedLevel());
    ExpectHullsMatchBoxes(WalledRooms());
    // A level smaller than hull 2's box: hull 2 is solid everywhere. A brush entity of water
    // alone has empty clip hulls.
    ExpectHullsMatchBoxes(LevelBuilder()
                              .Room({0, 0, 0}, {48, 48, 48}, 8)
                              .Brush({{"classname", "func_plat"}},
                                     {Level_MakeBox(CONTENTS_WATER, {0, 0, 0}, {16, 16, 16})})
                              .Build());
}

TEST(LevelCompiler, DemoLevelCompilesAndMatchesItsBoxes)
{
    LevelDescription desc = DemoLevel();
    ExpectHullsMatchBoxes(desc);
    LoadedMap m = LoadMap(Compile(desc));
    // The world and one brush entity, the door whose text is checked next.
    ASSERT_EQ(m.models.size(), 2u);
    EXPECT_NE(m.entities.find("\"classname\" \"func_door\"\n\"angle\" \"-1\"\n\"model\" \"*1\"\n"),
              std::string::npos);
    EXPECT_NE(m.entities.find("\"classname\" \"info_player_start\""), std::string::npos);
    // The text opens with a brace and a newline, so offset 2 is the first key of the first block.
    // Searching from the end also shows that there is no second worldspawn.
    EXPECT_EQ(m.entities.rfind("\"classname\" \"worldspawn\""), 2u);
    for (int i = 0; i < 3; i++) {
        EXPECT_GE(m.models[0].mins[i], float(LEVEL_COORD_MIN));
        EXPECT_LE(m.models[0].maxs[i], float(LEVEL_COORD_MAX));
    }
    // A point in the pool is water, one on the floor beside it empty.
    EXPECT_EQ(HullContents(m, 0, 0, Point{{700, 0, -64}}), CONTENTS_WATER);
    EXPECT_EQ(HullContents(m, 0, 0, Point{{700, 400, 24}}), CONTENTS_EMPTY);
}

TEST(LevelCompiler, LeafBoundsHoldTheirPoints)
{
    for (const LevelDescription &desc : {MixedLevel(), DemoLevel()}) {
        LoadedMap m = LoadMap(Compile(desc));
        std::vector<LevelBox> all = desc.world_boxes;
        // These points include some outside the world and some exactly on box faces. The leaf
        // bounds are therefore compared inclusively at both ends, and the solid leaf's bounds have
        // to reach beyond the boxes.
        for (const Point &p : SamplePoints(all, 0, 7)) {
            int32_t leaf = PointInLeaf(m, m.models[0].head_node[0], p);
            const map_leaf_t &l = m.leafs.at(size_t(leaf));
            for (int i = 0; i < 3; i++) {
                EXPECT_GE(p.v[i], float(l.mins[i])) << "leaf " << leaf;
                EXPECT_LE(p.v[i], float(l.maxs[i])) << "leaf " << leaf;
            }
            // Off the planes the leaf's contents is the point's contents.
            Point off = p;
            // Box faces lie on whole coordinates, so a fraction of .25 is off all of them: 64.0
            // becomes 64.25 and 63.5 becomes 63.25. Both sides of the comparison then have a clear
            // answer.
            for (float &v : off.v)
                v = std::floor(v) + 0.25f;
            EXPECT_EQ(m.leafs.at(size_t(PointInLeaf(m, m.models[0].head_node[0], off))).contents,
                      ExpectedContents(desc.world_boxes, true, 0, off));
        }
    }
}

TEST(LevelCompiler, LeafZeroIsTheSharedSolidLeafAndOthersAreOpen)
{
    LoadedMap m = LoadMap(Compile(MixedLevel()));
    ASSERT_GE(m.leafs.size(), 2u);
    EXPECT_EQ(m.leafs[0].contents, CONTENTS_SOLID);
    // An offset of -1 means the leaf has no visibility row.
    EXPECT_EQ(m.leafs[0].vis_offset, -1);
    // The count leaves out leaf 0, so the world's open leafs are numbered 1 up to and including
    // this value.
    int32_t world_leafs = m.models[0].vis_leafs;
    for (size_t i = 1; i < m.leafs.size(); i++) {
        EXPECT_NE(m.leafs[i].contents, CONTENTS_SOLID) << "leaf " << i;
        // Only the world's leafs have rows; the brush entity's leafs come after them.
        EXPECT_EQ(m.leafs[i].vis_offset >= 0, int32_t(i) <= world_leafs) << "leaf " << i;
    }
    EXPECT_EQ(m.models[1].vis_leafs, 0);
}

TEST(LevelCompiler, VisibilityRowsDecodeAndSeparateClosedRooms)
{
    struct Case {
        const char *name;
        LevelDescription desc;
        Point a, a2, b; // a and a2 in the same room, b in a room a cannot see
    } cases[] = {
        {"wall", WalledRooms(), {{-400, 0, 64}}, {{-32, 100, 10}}, {{400, 0, 64}}},
        {"demo", DemoLevel(), {{-900, -400, 64}}, {{-300, 400, 200}}, {{900, 400, 64}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoadedMap m = LoadMap(Compile(c.desc));
        int32_t n = m.models[0].vis_leafs;
        // One bit per leaf, rounded up to whole bytes: 8 leafs need one byte, 9 need two.
        size_t row_bytes = size_t(n + 7) / 8;
        // The extra entry lets the rows be indexed by leaf number; entry 0 stays empty because
        // leaf 0 has no row.
        std::vector<std::vector<uint8_t>> rows(size_t(n) + 1);
        for (int32_t leaf = 1; leaf <= n; leaf++) {
            // This has to be an ASSERT: a row that did not decode may be too short for the bit
            // lookups that follow.
            ASSERT_TRUE(
                DecompressRow(m, m.leafs[size_t(leaf)].vis_offset, row_bytes, &rows[size_t(leaf)]))
                << "leaf " << leaf;
            EXPECT_TRUE(RowSees(rows[size_t(leaf)], leaf)) << "leaf " << leaf;
        }
        // Sight works both ways, so the table must be symmetric.
        for (int32_t i = 1; i <= n; i++)
            for (int32_t j = 1; j <= n; j++)
                EXPECT_EQ(RowSees(rows[size_t(i)], j), RowSees(rows[size_t(j)], i));
        int32_t head = m.models[0].head_node[0];
        int32_t a = PointInLeaf(m, head, c.a), a2 = PointInLeaf(m, head, c.a2),
                b = PointInLeaf(m, head, c.b);
        // Leaf 0 would mean that the point lies in solid, and it has neither a row nor a bit to
        // look up.
        ASSERT_GT(a, 0);
        ASSERT_GT(a2, 0);
        ASSERT_GT(b, 0);
        EXPECT_TRUE(RowSees(rows[size_t(a)], a2));
        EXPECT_FALSE(RowSees(rows[size_t(a)], b));
        EXPECT_FALSE(RowSees(rows[size_t(b)], a));

        // Any two open points joined by a clear segment have leafs that see each other.
        std::vector<Point> open;
        for (Point p : SamplePoints(c.desc.world_boxes, 0, 11)) {
            for (float &v : p.v)
                v = std::floor(v) + 0.25f; // off every plane, so the leaf search agrees
            if (ExpectedContents(c.desc.world_boxes, true, 0, p) == CONTENTS_EMPTY)
                open.push_back(p);
        }
        // Solid and sky stop sight. Water, slime and lava do not, so a segment through a pool
        // still counts as clear.
        auto opaque = [&](const Point &p) {
            int32_t contents = ExpectedContents(c.desc.world_boxes, true, 0, p);
            return contents == CONTENTS_SOLID || contents == CONTENTS_SKY;
        };
        int clear_pairs = 0;
        // Takes separate pairs, points 0 and 1, then 2 and 3, and so on. The limit of 1600 points
        // means at most 800 segments are traced for each level.
        for (size_t k = 0; k + 1 < open.size() && k < 1600; k += 2) {
            const Point &p = open[k], &q = open[k + 1];
            bool clear = true;
            // Checks 513 evenly spaced points, both ends included, and stops at the first opaque
            // one. On a segment of 1024 units they are 2 units apart.
            for (int step = 0; step <= 512 && clear; step++) {
                float t = float(step) / 512;
                Point s{{p.v[0] + t * (q.v[0] - p.v[0]), p.v[1] + t * (q.v[1] - p.v[1]),
                         p.v[2] + t * (q.v[2] - p.v[2])}};
                clear = !opaque(s);
            }
            if (!clear) continue;
            clear_pairs++;
            int32_t lp = PointInLeaf(m, head, p), lq = PointInLeaf(m, head, q);
            // Both points were found to be in empty space, so they must land in open leafs; the
            // row lookup below also depends on it.
            ASSERT_TRUE(lp > 0 && lq > 0);
            EXPECT_TRUE(RowSees(rows[size_t(lp)], lq))
                << "(" << p.v[0] << " " << p.v[1] << " " << p.v[2] << ") and (" << q.v[0] << " "
                << q.v[1] << " " << q.v[2] << ")";
        }
        // Guards against a test that passes because hardly any pair was clear and nothing was
        // compared.
        EXPECT_GT(clear_pairs, 20);
    }
}

TEST(LevelCompiler, VisibilityRowsRunLengthCoding)
{
    using Bytes = std::vector<uint8_t>;
    // Nonzero bytes on both sides of the run show that copying and run counting switch correctly:
    // the eleven zeros become 00 0B.
    Bytes eleven_zeros = {0x05};
    eleven_zeros.insert(eleven_zeros.end(), 11, 0);
    eleven_zeros.push_back(0x80);
    // A count is one byte, so 300 zeros have to be split into runs of 255 and 45, coded as 00 FF
    // 00 2D. The case of exactly 255 zeros checks that no empty second run follows.
    Bytes many_zeros(300, 0);
    many_zeros.push_back(0x01);
    struct Case {
        Bytes row, coded;
    } cases[] = {
        {eleven_zeros, {0x05, 0x00, 0x0B, 0x80}},
        {many_zeros, {0x00, 0xFF, 0x00, 0x2D, 0x01}},
        {Bytes(255, 0), {0x00, 0xFF}},
        {{0xFF, 0x00}, {0xFF, 0x00, 0x01}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Level_CompressRow(c.row), c.coded) << c.row.size() << " bytes";
}

TEST(LevelCompiler, FileLayoutAndVersion)
{
    LevelDescription desc = MixedLevel();
    std::vector<uint8_t> v29 = Compile(desc);
    std::vector<uint8_t> v30 = Compile(desc, 30);
    ASSERT_EQ(v29.size(), v30.size());
    EXPECT_EQ(ReadI32(v29.data()), 29);
    EXPECT_EQ(ReadI32(v30.data()), 30);
    // The version is held in the first four bytes, and everything after them must be the same in
    // both formats.
    EXPECT_TRUE(std::equal(v29.begin() + 4, v29.end(), v30.begin() + 4));
    LoadedMap m = LoadMap(v29);
    // The compiler writes no surface data, so these lumps are present in the header with length 0.
    for (int lump : {LUMP_TEXTURES, LUMP_VERTEXES, LUMP_TEXINFO, LUMP_FACES, LUMP_LIGHTING,
                     LUMP_MARKSURFACES, LUMP_EDGES, LUMP_SURFEDGES})
        EXPECT_EQ(m.header.lumps[lump].length, 0) << "lump " << lump;
    for (const map_plane_t &p : m.planes) {
        // The type is the axis the plane is perpendicular to, and its normal points in the
        // positive direction. Boxes need no sloping planes.
        ASSERT_GE(p.type, 0);
        ASSERT_LE(p.type, 2);
        EXPECT_EQ(p.normal[p.type], 1.0f);
    }
    // Children must point at something that exists. A negative child such as -1 refers to leaf 0
    // and is compared with the leaf count, the others with the node count.
    for (const map_node_t &n : m.nodes)
        for (int16_t child : n.children)
            EXPECT_LT(child < 0 ? size_t(-1 - child) : size_t(child),
                      child < 0 ? m.leafs.size() : m.nodes.size());
    // Covers hull 3 too, which the box comparison does not visit. The cast turns a negative head
    // node into a huge number, so that fails as well.
    for (const map_model_t &mod : m.models)
        for (int hull = 1; hull < 4; hull++)
            EXPECT_LT(size_t(mod.head_node[hull]), m.clipnodes.size());
    EXPECT_EQ(m.models[0].head_node[0], 0);
    // The terminating zero is part of the lump's length.
    EXPECT_EQ(m.entities.back(), '\0');
    EXPECT_EQ(m.models[0].mins[0], -272.0f);
    EXPECT_EQ(m.models[0].maxs[2], 250.0f); // the water column pokes through the ceiling
    EXPECT_EQ(m.models[1].mins[0], 100.0f);
    EXPECT_EQ(m.models[1].maxs[0], 180.0f);

    std::string error;
    LevelCompileOptions bad;
    // An unsupported version must be refused with an empty result and a message, not written to
    // the header.
    bad.version = 31;
    EXPECT_TRUE(CompileLevel(desc, bad, &error).empty());
    EXPECT_EQ(error, "version must be 29 or 30");
}

TEST(LevelCompiler, EntityTextPutsWorldspawnFirstAndNumbersSubmodels)
{
    // The world's keys are given after a box and still come first in the text. The light has no
    // model, so it uses up no number and the door after it gets *2. The backslash and n in the
    // message stay two characters.
    LevelDescription desc = LevelBuilder()
                                .Box(CONTENTS_SOLID, {0, 0, 0}, {64, 64, 16})
                                .World("message", "Hi \\n there")
                                .Brush({{"classname", "func_plat"}},
                                       {Level_MakeBox(CONTENTS_SOLID, {0, 0, 0}, {8, 8, 8})})
                                .Entity({{"classname", "light"}, {"origin", "1 2 3"}})
                                .Brush({{"classname", "func_door"}, {"angle", "90"}},
                                       {Level_MakeBox(CONTENTS_SOLID, {8, 8, 8}, {16, 16, 16})})
                                .Build();
    EXPECT_EQ(Level_EntityText(desc),
              "{\n\"classname\" \"worldspawn\"\n\"message\" \"Hi \\n there\"\n}\n"
              "{\n\"classname\" \"func_plat\"\n\"model\" \"*1\"\n}\n"
              "{\n\"classname\" \"light\"\n\"origin\" \"1 2 3\"\n}\n"
              "{\n\"classname\" \"func_door\"\n\"angle\" \"90\"\n\"model\" \"*2\"\n}\n");
}

TEST(LevelCompiler, ParsesTheDescriptionFormat)
{
    const char *text =
        "# a comment\n"
        "worldspawn { \"message\" \"two words\" }\n"
        "box solid -64 -64 -16  64 64 0   # floor\n"
        "box water -8 -8 0 8 8 8\n"
        "entity {\n  \"classname\" \"info_player_start\"\n  \"origin\" \"0 0 24\"\n}\n"
        "brush { \"classname\" \"func_door\" box solid 0 0 0 4 4 4 box sky 4 4 4 8 8 8 }\n";
    LevelDescription desc;
    std::string error;
    ASSERT_TRUE(ParseLevel(text, "t.lvl", &desc, &error)) << error;
    ASSERT_EQ(desc.world_boxes.size(), 2u);
    EXPECT_EQ(desc.world_boxes[1].contents, CONTENTS_WATER);
    EXPECT_EQ(desc.world_boxes[0].mins[2], -16);
    // Lines count from 1 and include comments: the box follows the comment and the worldspawn
    // block.
    EXPECT_EQ(desc.world_boxes[0].line, 3);
    ASSERT_EQ(desc.worldspawn.size(), 1u);
    EXPECT_EQ(desc.worldspawn[0].second, "two words");
    // Point and brush entities share one list in the order of the file, told apart by the brush
    // flag.
    ASSERT_EQ(desc.entities.size(), 2u);
    EXPECT_FALSE(desc.entities[0].brush);
    EXPECT_EQ(desc.entities[0].keys[1].second, "0 0 24");
    ASSERT_TRUE(desc.entities[1].brush);
    ASSERT_EQ(desc.entities[1].boxes.size(), 2u);
    EXPECT_EQ(desc.entities[1].boxes[1].contents, CONTENTS_SKY);
}

TEST(LevelCompiler, ParseErrorsNameFileAndLine)
{
    const std::string floor = "box solid 0 0 0 64 64 8\n";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"box mud 0 0 0 1 1 1\n",
         "e.lvl:1: expected contents (solid, water, slime, lava or sky), found 'mud'"},
        {"\nbox solid 0 0 0 1 1\n\n", "e.lvl:2: expected a whole number, found end of file"},
        {"box solid 0 0 0 1 1 1.5\n", "e.lvl:1: expected a whole number, found '1.5'"},
        {"box solid 0 0 0 0 1 1\n", "e.lvl:1: box has no volume: x min must be below max"},
        {"box solid 0 0 0 1 1 4096\n", "e.lvl:1: box coordinate outside -4096..4095"},
        {floor + "room {\n", "e.lvl:2: expected box, worldspawn, entity or brush, found 'room'"},
        {floor + "entity \"classname\"\n",
         "e.lvl:2: expected '{' after entity, found \"classname\""},
        {floor + "entity {\n\"classname\" \"x\"\n", "e.lvl:3: missing '}' before end of file"},
        {floor + "entity { \"a\" \"b }\n", "e.lvl:2: unterminated string"},
        {floor + "entity { \"classname\" }\n",
         "e.lvl:2: expected a quoted value for key \"classname\", found '}'"},
        {floor + "entity { classname \"x\" }\n",
         "e.lvl:2: expected a quoted key, found 'classname'"},
        {floor + "entity { \"classname\" \"x\" box solid 0 0 0 1 1 1 }\n",
         "e.lvl:2: a point entity has no boxes (use a brush block)"},
        {floor + "\nentity { \"origin\" \"0 0 0\" }\n", "e.lvl:3: entity has no classname"},
        {floor + "entity { \"classname\" \"a\" \"classname\" \"b\" }\n",
         "e.lvl:2: duplicate key \"classname\""},
        {floor + "brush { \"classname\" \"func_door\" }\n", "e.lvl:2: brush entity has no boxes"},
        {floor + "entity { \"classname\" \"x\" \"origin\" \"0 4096 0\" }\n",
         "e.lvl:2: origin must be three numbers in -4096..4095"},
        {floor + "entity { \"classname\" \"x\" \"origin\" \"0 0\" }\n",
         "e.lvl:2: origin must be three numbers in -4096..4095"},
        {floor + "brush { \"classname\" \"func_door\" \"model\" \"*3\" box solid 0 0 0 1 1 1 }\n",
         "e.lvl:2: a brush entity's model key is set by the compiler"},
        {floor + "worldspawn { }\nworldspawn { }\n", "e.lvl:3: second worldspawn block"},
        {floor + "worldspawn { \"classname\" \"light\" }\n",
         "e.lvl: the worldspawn block's classname must be worldspawn"},
        {"worldspawn { }\n", "e.lvl: the world has no boxes"},
        {floor + "entity { \"" + std::string(64, 'k') + "\" \"v\" \"classname\" \"x\" }\n",
         "e.lvl:2: bad key \"" + std::string(64, 'k') +
             "\" (1 to 63 characters, no quotes or control characters)"},
    };
    for (const Case &c : cases) {
        LevelDescription desc;
        std::string error;
        EXPECT_FALSE(ParseLevel(c.text, "e.lvl", &desc, &error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

TEST(LevelCompiler, BuiltDescriptionsAreCheckedToo)
{
    std::string error;
    // Build accepts this box, and CompileLevel is what refuses it. There is no source file to name
    // here, so the message starts with "level:".
    LevelDescription desc = LevelBuilder().Box(CONTENTS_SOLID, {0, 0, 0}, {5000, 8, 8}).Build();
    EXPECT_TRUE(CompileLevel(desc, {}, &error).empty());
    EXPECT_EQ(error, "level: box coordinate outside -4096..4095");
    desc = LevelBuilder()
               .Box(CONTENTS_SOLID, {0, 0, 0}, {8, 8, 8})
               .Entity({{"classname", "x"}, {"message", "say \"hi\""}})
               .Build();
    EXPECT_TRUE(CompileLevel(desc, {}, &error).empty());
    EXPECT_EQ(error, "level: bad value for key \"message\" (at most 1023 characters, no quotes or "
                     "control characters)");
    LevelBuilder many;
    many.Box(CONTENTS_SOLID, {0, 0, 0}, {8, 8, 8});
    // The <= adds one brush entity more than the limit, the smallest number that has to be
    // refused.
    for (int i = 0; i <= LEVEL_MAX_BRUSH_ENTITIES; i++)
        many.Brush({{"classname", "func_door"}},
                   {Level_MakeBox(CONTENTS_SOLID, {0, 0, 0}, {1, 1, 1})});
    EXPECT_TRUE(CompileLevel(many.Build(), {}, &error).empty());
    EXPECT_EQ(error, "level: more than 254 brush entities");
}

// Calls the command's main function inside the test process, with its files in a temporary
// directory of its own. Run returns the exit status and hands back what was written to the error
// stream.
class LevelCompilerCommand : public ::testing::Test
{
  protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/mapc_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        // The list includes the temporary output name, because rmdir removes only an empty
        // directory. Removing a file that is not there does no harm.
        for (const char *name : {"in.lvl", "out.bsp", "out.bsp.tmp"})
            std::remove((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    int Run(std::vector<std::string> args, std::string *err_text)
    {
        // The pointers refer to the strings in args, which must not change until the command
        // returns.
        std::vector<const char *> argv{"korvath-mapc"};
        for (const std::string &a : args)
            argv.push_back(a.c_str());
        std::FILE *out = std::tmpfile(), *err = std::tmpfile();
        int status = LevelCompiler_Main(int(argv.size()), argv.data(), out, err);
        // The stream was written last, so it has to be repositioned before it can be read. At most
        // 4095 bytes of the error text are kept.
        std::rewind(err);
        char buffer[4096] = {};
        size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, err);
        *err_text = std::string(buffer, n);
        std::fclose(out);
        std::fclose(err);
        return status;
    }
    void WriteInput(const std::string &text) { std::ofstream(dir + "/in.lvl") << text; }
    bool OutputExists() { return access((dir + "/out.bsp").c_str(), F_OK) == 0; }
};

TEST_F(LevelCompilerCommand, WritesTheMapOrNothing)
{
    std::string err;
    // The second box lacks its sixth number. A mistake late in the file must still leave no output
    // behind, although the first box was good.
    WriteInput("box solid 0 0 0 64 64 8\nbox solid 0 0 0 64 64\n");
    EXPECT_EQ(Run({dir + "/in.lvl", "-o", dir + "/out.bsp"}, &err), 1);
    EXPECT_EQ(err, dir + "/in.lvl:2: expected a whole number, found end of file\n");
    EXPECT_FALSE(OutputExists());

    WriteInput("box solid 0 0 0 64 64 8\n");
    EXPECT_EQ(Run({dir + "/in.lvl", "-o", dir + "/out.bsp", "--version", "30"}, &err), 0) << err;
    ASSERT_TRUE(OutputExists());
    std::string bytes = ReadTextFile(dir + "/out.bsp");
    ASSERT_GE(bytes.size(), MAP_HEADER_SIZE);
    EXPECT_EQ(ReadI32(reinterpret_cast<const uint8_t *>(bytes.data())), 30);

    // Status 2 stands for a wrong command line, as here and with -o left out below; status 1 is
    // for input that cannot be read or parsed.
    EXPECT_EQ(Run({dir + "/in.lvl", "-o", dir + "/out.bsp", "--version", "31"}, &err), 2);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the usage text open.
    EXPECT_EQ(err.rfind("korvath-mapc: --version takes 29 or 30\nusage:", 0), 0u);
    EXPECT_EQ(Run({dir + "/in.lvl"}, &err), 2);
    EXPECT_EQ(Run({dir + "/missing.lvl", "-o", dir + "/out.bsp"}, &err), 1);
    EXPECT_EQ(err, dir + "/missing.lvl: cannot read file\n");
}
