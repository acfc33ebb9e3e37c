// A map file from an operator may be truncated, corrupted or hostile: each
// fault below stops the load with a message naming the map and the fault,
// before anything is read or written out of bounds.
#include <cmath>
#include <functional>

#include "support/core_fixture.h"
#include "support/fatal.h"
#include "world_fixture.h"

namespace
{

// Most checks of the loader share this prefix. It spells out the path that ExpectRefusal writes
// and loads, so the two must change together. Expected messages without BAD in the table below
// belong to checks with a wording of their own.
const std::string BAD = "Mod_LoadBrushModel: maps/bad.bsp: ";

// A room with a pillar, one brush entity and one textured face.
MapLumps GoodMap()
{
    // The cases below count on what this map holds: model 0 is the world and model 1 the door, and
    // the added square is the only face. Another face, texture or brush entity would turn some of
    // their "one past the end" numbers into valid ones.
    LevelDescription desc = LevelBuilder()
                                .Room({-256, -256, 0}, {256, 256, 128}, 16)
                                .Box(CONTENTS_SOLID, {-32, -32, 0}, {32, 32, 128})
                                .Brush({{"classname", "func_door"}},
                                       {Level_MakeBox(CONTENTS_SOLID, {100, 0, 0}, {116, 64, 96})})
                                .Build();
    MapLumps map = MapLumps::Split(CompileOrFail(desc));
    AddSquareFace(map);
    return map;
}

// Makes a patch that reads record i, lets edit change it and writes it back. The lambda in an edit
// argument cannot deduce T, so callers name T explicitly and the lambda converts to std::function.
template <class T>
std::function<void(MapLumps &)> EditRecord(int lump, int i, T (*read)(const uint8_t *),
                                           void (*write)(uint8_t *, const T &),
                                           std::function<void(T &)> edit)
{
    // Captures by value, because the patch runs long after this call has returned. A negative i
    // counts back from the end and is resolved only here, when the map is known: with 10 records,
    // -1 becomes 9.
    return [=](MapLumps &m) { m.Edit<T>(lump, i < 0 ? m.Count(lump) + i : i, read, write, edit); };
}
auto Node(int i, std::function<void(map_node_t &)> f)
{
    return EditRecord<map_node_t>(LUMP_NODES, i, Map_ReadNode, Map_WriteNode, f);
}
auto ClipNode(int i, std::function<void(map_clipnode_t &)> f)
{
    return EditRecord<map_clipnode_t>(LUMP_CLIPNODES, i, Map_ReadClipnode, Map_WriteClipnode, f);
}
auto Leaf(int i, std::function<void(map_leaf_t &)> f)
{
    return EditRecord<map_leaf_t>(LUMP_LEAFS, i, Map_ReadLeaf, Map_WriteLeaf, f);
}
// Takes no index, since the fixture has just face 0.
auto Face(std::function<void(map_face_t &)> f)
{
    return EditRecord<map_face_t>(LUMP_FACES, 0, Map_ReadFace, Map_WriteFace, f);
}
// Edits the world's record; the door's record 1 is edited directly where a test needs it.
auto Model(std::function<void(map_model_t &)> f)
{
    return EditRecord<map_model_t>(LUMP_MODELS, 0, Map_ReadModel, Map_WriteModel, f);
}
auto Edge(int i, std::function<void(map_edge_t &)> f)
{
    return EditRecord<map_edge_t>(LUMP_EDGES, i, Map_ReadEdge, Map_WriteEdge, f);
}
auto Vertex(int i, std::function<void(map_vertex_t &)> f)
{
    return EditRecord<map_vertex_t>(LUMP_VERTEXES, i, Map_ReadVertex, Map_WriteVertex, f);
}
// Replaces the whole lump instead of editing it, so the names and the width are the only things
// that differ between the texture cases.
std::function<void(MapLumps &)> Textures(std::vector<std::string> names, uint32_t width = 16)
{
    return [=](MapLumps &m) { m.lump[LUMP_TEXTURES] = TexturesLump(names, width); };
}
// Here at is a byte offset, not an index: 4 is the second surface edge, or the first texture
// offset after the count in the textures lump. The four bytes must lie inside the lump, as the
// write goes straight to its data.
std::function<void(MapLumps &)> Word(int lump, size_t at, int32_t value)
{
    return [=](MapLumps &m) { WriteU32(m.lump[lump].data() + at, uint32_t(value)); };
}

// The 16-bit counterpart of Word, for mark surfaces. A value of -1 is stored as 0xFFFF, so the
// loader has to refuse it whether it reads the number as signed or unsigned.
std::function<void(MapLumps &)> Short(int lump, size_t at, int16_t value)
{
    return [=](MapLumps &m) { WriteU16(m.lump[lump].data() + at, uint16_t(value)); };
}

// One row of the table: patch spoils a fresh good map, and message pins down which check must stop
// the load. The fault text only labels a failure.
struct refusal_t {
    const char *fault;
    std::function<void(MapLumps &)> patch;
    std::string message; // without the SV_Error framing
};

class MapRefusalTest : public MapTest
{
  protected:
    // Each call overwrites the same file, so a refusal depends on the bytes just passed in and not
    // on an earlier case.
    void ExpectRefusal(const std::vector<uint8_t> &bytes, const std::string &message)
    {
        WriteGameFile("maps/bad.bsp", bytes);
        EXPECT_SV_ERROR(Mod_LoadByName("maps/bad.bsp", 1), message);
    }
};

TEST_F(MapRefusalTest, TheUnchangedFixtureLoads)
{
    // The baseline for the other tests: as the unpatched map loads, a refusal comes from the
    // patch. The count of one surface also confirms that face number 1 is the first bad one.
    LoadMap("maps/good.bsp", GoodMap().Join());
    EXPECT_EQ(1, Mod_ForName("maps/good.bsp")->num_surfaces);
}

TEST_F(MapRefusalTest, EveryOutOfRangeNumberIsRefused)
{
    // Numbers are often just past the end, which catches an off-by-one check: with one face, a
    // count of 2 or a mark surface of 1 must fail. Children of nodes are 16 bits wide, and
    // negative ones name leafs as -1 - leaf, so -30000 asks for leaf 29999. INT32_MIN is there
    // because negating a surface edge, the usual way to read a reversed one, would overflow.
    const refusal_t cases[] = {
        {"planes lump of 30 bytes", [](MapLumps &m) { m.lump[LUMP_PLANES].resize(30); },
         "MOD_LoadBmodel: funny lump size in maps/bad.bsp"},
        {"plane distance not a number",
         EditRecord<map_plane_t>(LUMP_PLANES, 2, Map_ReadPlane, Map_WritePlane,
                                 [](map_plane_t &p) { p.dist = std::nanf(""); }),
         BAD + "plane 2 is not a finite plane"},
        {"plane normal infinite",
         EditRecord<map_plane_t>(LUMP_PLANES, 0, Map_ReadPlane, Map_WritePlane,
                                 [](map_plane_t &p) { p.normal[1] = INFINITY; }),
         BAD + "plane 0 is not a finite plane"},
        {"node plane", Node(0, [](map_node_t &n) { n.plane_num = 100000; }),
         BAD + "node 0 has a bad plane number"},
        {"node child node", Node(0, [](map_node_t &n) { n.children[0] = 30000; }),
         BAD + "node 0 has a bad node number"},
        {"node child leaf", Node(0, [](map_node_t &n) { n.children[1] = -30000; }),
         BAD + "node 0 has a bad leaf number"},
        {"no nodes",
         [](MapLumps &m) {
             m.lump[LUMP_NODES].clear();
             // The model records go too, or their head nodes would name nodes that are no longer
             // there and add a second fault.
             m.lump[LUMP_MODELS].clear();
         },
         BAD + "the map has no nodes"},
        {"node faces", Node(0, [](map_node_t &n) { n.face_count = 2; }),
         BAD + "node 0 has bad faces"},
        {"node cycle back to the root", Node(0, [](map_node_t &n) { n.children[1] = 0; }),
         BAD + "node 0 lies on a cycle"},
        {"clip node plane", ClipNode(0, [](map_clipnode_t &n) { n.plane_num = -1; }),
         BAD + "clip node 0 has a bad plane number"},
        {"clip node child", ClipNode(0, [](map_clipnode_t &n) { n.children[0] = 32000; }),
         BAD + "clip node 0 has a bad clip node number"},
        {"clip node cycle", ClipNode(0, [](map_clipnode_t &n) { n.children[1] = 0; }),
         BAD + "clip node 0 lies on a cycle"},
        {"clip node cycle without model records",
         [](MapLumps &m) {
             // With no models there is no head node to start from, so the cycle is found only if
             // the clip nodes are checked independently of the models.
             m.lump[LUMP_MODELS].clear();
             m.Edit<map_clipnode_t>(LUMP_CLIPNODES, 0, Map_ReadClipnode, Map_WriteClipnode,
                                    [](map_clipnode_t &n) { n.children[0] = 0; });
         },
         BAD + "clip node 0 lies on a cycle"},
        {"leaf contents zero", Leaf(1, [](map_leaf_t &l) { l.contents = 0; }),
         BAD + "leaf 1 has bad contents 0"},
        {"leaf contents beyond int16", Leaf(1, [](map_leaf_t &l) { l.contents = -40000; }),
         BAD + "leaf 1 has bad contents -40000"},
        {"leaf visibility offset", Leaf(1, [](map_leaf_t &l) { l.vis_offset = 1 << 20; }),
         BAD + "leaf 1 has a bad visibility offset"},
        {"leaf mark surfaces", Leaf(1, [](map_leaf_t &l) { l.marksurface_count = 2; }),
         BAD + "leaf 1 has bad mark surfaces"},
        {"leaf negative mark surface", Leaf(1, [](map_leaf_t &l) { l.first_marksurface = -1; }),
         BAD + "leaf 1 has bad mark surfaces"},
        {"face plane", Face([](map_face_t &f) { f.plane_num = -1; }),
         BAD + "face 0 has a bad plane number"},
        {"face texture info", Face([](map_face_t &f) { f.texinfo = 1; }),
         BAD + "face 0 has a bad texture info number"},
        {"face surface edges", Face([](map_face_t &f) { f.edge_count = 5; }),
         BAD + "face 0 has bad surface edges"},
        {"surface edge number", Word(LUMP_SURFEDGES, 0, 99), BAD + "face 0 uses a bad edge number"},
        {"surface edge of the lowest int32", Word(LUMP_SURFEDGES, 4, INT32_MIN),
         BAD + "face 0 uses a bad edge number"},
        {"edge vertex", Edge(1, [](map_edge_t &e) { e.v[0] = 4; }),
         BAD + "face 0 uses a bad vertex number"},
        {"face light offset", Face([](map_face_t &f) { f.light_offset = 64; }),
         BAD + "face 0 has a bad light data offset"},
        {"mark surface face", Short(LUMP_MARKSURFACES, 0, 1), "Mod_ParseMarksurfaces: bad surface number"},
        {"negative mark surface face", Short(LUMP_MARKSURFACES, 0, -1),
         "Mod_ParseMarksurfaces: bad surface number"},
        {"texture info texture", EditRecord<map_texinfo_t>(LUMP_TEXINFO, 0, Map_ReadTexinfo,
                                                           Map_WriteTexinfo,
                                                           [](map_texinfo_t &t) { t.miptex = 1; }),
         "miptex >= loadmodel->numtextures"},
        {"textures lump shorter than its count", Word(LUMP_TEXTURES, 0, 1000),
         BAD + "the textures lump is too short for 1000 textures"},
        {"texture offset", Word(LUMP_TEXTURES, 4, 1 << 20),
         BAD + "texture 0 lies outside the textures lump"},
        {"texture pixels", [](MapLumps &m) { m.lump[LUMP_TEXTURES].pop_back(); },
         BAD + "the pixels of texture 0 lie outside the textures lump"},
        {"texture width", Textures({"wall"}, 24), "Texture wall is not 16 aligned"},
        {"surface extents", Vertex(1, [](map_vertex_t &v) { v.point[0] = 300; }),
         "Bad surface extents"},
        {"animation character", Textures({"+xlava"}), "Bad animating texture +xlava"},
        {"later animation character", Textures({"+0lava", "+#lava"}),
         "Bad animating texture +0lava"},
        {"missing animation frame", Textures({"+0lava", "+2lava"}), "Missing frame 1 of +0lava"},
        {"model head node", Model([](map_model_t &m) { m.head_node[2] = 1 << 20; }),
         BAD + "model 0 has a bad head node for hull 2"},
        {"model visible leafs", Model([](map_model_t &m) { m.vis_leafs = 1 << 20; }),
         BAD + "model 0 has a bad visible leaf count 1048576"},
        {"model faces", Model([](map_model_t &m) { m.first_face = 2; }), BAD + "model 0 has bad faces"},
        {"visibility row past its data",
         [](MapLumps &m) {
             // In the compressed rows a zero byte is followed by a run length. Putting the zero in
             // the last byte and pointing leaf 1 at it gives an offset that is itself in range,
             // while the run length would lie one byte past the lump.
             m.lump[LUMP_VISIBILITY].back() = 0;
             int32_t last = int32_t(m.lump[LUMP_VISIBILITY].size()) - 1;
             m.Edit<map_leaf_t>(LUMP_LEAFS, 1, Map_ReadLeaf, Map_WriteLeaf,
                                [last](map_leaf_t &l) { l.vis_offset = last; });
         },
         BAD + "the visibility row of leaf 1 runs past its data"},
    };
    for (const refusal_t &c : cases) {
        SCOPED_TRACE(c.fault);
        // Built anew for each case, since the patch changes it in place and faults would otherwise
        // pile up and hide one another.
        MapLumps map = GoodMap();
        c.patch(map);
        ExpectRefusal(map.Join(), c.message);
    }
}

TEST_F(MapRefusalTest, LumpsOutsideTheFileAndShortFiles)
{
    std::vector<uint8_t> file = GoodMap().Join();
    // The lengths are whole records, so only the location is at fault. The first lump starts 4
    // bytes before the end and runs 20 bytes past it; the last one would overflow a 32-bit sum of
    // offset and length.
    struct {
        int lump;
        int32_t offset, length;
    } cases[] = {{LUMP_NODES, int32_t(file.size()) - 4, 24},
                 {LUMP_PLANES, -4, 20},
                 {LUMP_LEAFS, 0, -28},
                 {LUMP_MODELS, INT32_MAX, 64}};
    for (const auto &c : cases) {
        std::vector<uint8_t> bad = file;
        // The header is a 4-byte version followed by an offset and a length for each lump, 8 bytes
        // together: lump 2 has its offset at byte 20 and its length at byte 24.
        WriteU32(bad.data() + 4 + 8 * c.lump, uint32_t(c.offset));
        WriteU32(bad.data() + 8 + 8 * c.lump, uint32_t(c.length));
        ExpectRefusal(bad, BAD + "lump " + std::to_string(c.lump) + " lies outside the file");
    }
    // 100 bytes hold the version and 12 lump entries, less than the full header. The empty file
    // below checks that the size is tested before even the version is read.
    ExpectRefusal(std::vector<uint8_t>(file.begin(), file.begin() + 100),
                  BAD + "the file is too short for a map header");
    ExpectRefusal({}, BAD + "the file is too short for a map header");
}

TEST_F(MapRefusalTest, TreesTooDeepForTheRecursiveWalks)
{
    // A chain of 5000 clip nodes, each with the next one in front.
    MapLumps map = GoodMap();
    // The index that the first appended clip node will get; it must be taken before the loop,
    // because each Append raises the count.
    int32_t first = map.Count(LUMP_CLIPNODES);
    for (int i = 0; i < 5000; i++) {
        // Node first + i leads to first + i + 1, and the last one ends in solid contents. The
        // links are in range and free of cycles, which leaves depth as the only fault: 5000
        // against a limit of 4096. The indices must stay below 32768 to fit the child field.
        int16_t next = int16_t(i < 4999 ? first + i + 1 : CONTENTS_SOLID);
        map.Append(LUMP_CLIPNODES, Map_WriteClipnode, map_clipnode_t{0, {next, CONTENTS_EMPTY}});
    }
    // Hangs the chain under hull 1 of the door, making it part of a tree that a model uses.
    map.Edit<map_model_t>(LUMP_MODELS, 1, Map_ReadModel, Map_WriteModel,
                          [first](map_model_t &m) { m.head_node[1] = first; });
    ExpectRefusal(map.Join(), BAD + "clip node tree is deeper than 4096");
}

// Trees that share subtrees are sound maps: every walk still ends at a leaf.
// A chain of 60 nodes whose two children are both the next one has 2^60 ways
// down, so the check must look at each node once.
TEST_F(MapRefusalTest, SharedSubtreesLoad)
{
    MapLumps map = GoodMap();
    // The last leaf, in the encoding of a node child: with 5 leafs this is -5, which stands for
    // leaf 4.
    int32_t world_leaf = -1 - (map.Count(LUMP_LEAFS) - 1);
    int32_t first = map.Count(LUMP_NODES);
    for (int i = 0; i < 60; i++) {
        int16_t next = int16_t(i < 59 ? first + i + 1 : world_leaf);
        map.Append(LUMP_NODES, Map_WriteNode, map_node_t{0, {next, next}, {}, {}, 0, 0});
    }
    // The same shape again for clip nodes, whose chain ends in contents instead of a leaf number.
    int32_t first_clip = map.Count(LUMP_CLIPNODES);
    for (int i = 0; i < 60; i++) {
        int16_t next = int16_t(i < 59 ? first_clip + i + 1 : CONTENTS_SOLID);
        map.Append(LUMP_CLIPNODES, Map_WriteClipnode, map_clipnode_t{0, {next, next}});
    }
    map.Edit<map_model_t>(LUMP_MODELS, 1, Map_ReadModel, Map_WriteModel, [&](map_model_t &m) {
        m.head_node[0] = first;
        m.head_node[1] = first_clip;
    });
    // The world's hull 2 tree is the door's hull 1 tree as well.
    map.Edit<map_model_t>(LUMP_MODELS, 0, Map_ReadModel, Map_WriteModel,
                          [&](map_model_t &m) { m.head_node[2] = first_clip; });
    model_t *w = LoadMap("maps/shared.bsp", map.Join());
    EXPECT_EQ(first_clip, w->hulls[2].first_clipnode);
    // Both children of every node in the chain agree, so whichever side of the planes the point is
    // on, the walk goes through all 60 nodes and ends in solid.
    EXPECT_EQ(CONTENTS_SOLID, SV_HullPointContents(&w->hulls[2], first_clip, V(0, 0, 64)));

    // A cycle below a shared subtree is still refused.
    map.Edit<map_clipnode_t>(LUMP_CLIPNODES, first_clip + 59, Map_ReadClipnode, Map_WriteClipnode,
                             [&](map_clipnode_t &n) { n.children[1] = int16_t(first_clip + 30); });
    // Nodes first_clip + 30 to first_clip + 59 now form a loop, and the message names the node
    // that is entered a second time. The other child of the last node still ends in solid, so one
    // good way out must not hide the cycle.
    ExpectRefusal(map.Join(),
                  BAD + "clip node " + std::to_string(first_clip + 30) + " lies on a cycle");
}

} // namespace
