// Compiling a level description into map file bytes: the hull 0 node tree with its
// leafs, the clip trees of hulls 1 and 2, the models, the visibility rows and the
// entity text. The render lumps are left empty, which the map loader accepts.
#include "level_compiler.h"

#include <algorithm>
#include <map>
#include <utility>

#include "level_bsp.h"
#include "world/map_format.h"

namespace
{

// Turns a level description into map file bytes. CompileLevel validates it, seeds a shared solid
// leaf, then passes the world and the brush entities through WriteModel, which builds box trees
// and appends them to one MapWriter, so indexes run on across models. The world must go first,
// because its open leafs have to become file leafs 1..N for the visibility rows. Those rows patch
// offsets into the leafs, so the leaf records are serialised only afterwards.
constexpr int32_t MAX_INT16_INDEX = 32767;

// Tree regions reach 1 << 20 on an unbounded side. Clamping makes that 32767, where a bare cast
// would keep only the low 16 bits and give 0.
int16_t ClampShort(int32_t v)
{
    return int16_t(std::clamp<int32_t>(v, -32768, 32767));
}

// Records refer to each other by position in these arrays, so entries are never moved or removed.
// error must be set before the first write, since Fail stores through it.
struct MapWriter {
    std::map<std::pair<int, int32_t>, int32_t> plane_index;
    std::vector<map_plane_t> planes;
    std::vector<map_node_t> nodes;
    std::vector<map_leaf_t> leafs;
    std::vector<map_clipnode_t> clipnodes;
    std::vector<map_model_t> models;
    std::string *error;
    bool failed = false;

    // The first message stays and later ones are dropped. The flag is sticky, so WriteModel can
    // make all its writes and test once.
    bool Fail(const std::string &message)
    {
        if (!failed) *error = message;
        failed = true;
        return false;
    }

    // Equal axis and distance give one plane, shared by all hulls and models. The normal points
    // along the positive axis, so its front side is child 0, as in the tree.
    int32_t Plane(int axis, int32_t dist)
    {
        auto key = std::make_pair(axis, dist);
        auto it = plane_index.find(key);
        if (it != plane_index.end()) return it->second;
        map_plane_t p{};
        p.normal[axis] = 1.0f;
        p.dist = float(dist);
        p.type = axis;
        planes.push_back(p);
        int32_t index = int32_t(planes.size() - 1);
        plane_index[key] = index;
        return index;
    }

    // The file leaf of a tree leaf: every solid region shares leaf 0.
    int32_t Leaf(const LevelTreeLeaf &leaf, std::vector<int32_t> *open_leafs, int32_t tree_index)
    {
        // Returning early also keeps solid regions out of open_leafs, so they get no visibility
        // row.
        if (leaf.contents == CONTENTS_SOLID) return 0;
        map_leaf_t out{};
        out.contents = leaf.contents;
        out.vis_offset = -1;
        for (int i = 0; i < 3; i++) {
            out.mins[i] = ClampShort(leaf.mins[i]);
            out.maxs[i] = ClampShort(leaf.maxs[i]);
        }
        leafs.push_back(out);
        if (open_leafs) open_leafs->push_back(tree_index);
        return int32_t(leafs.size() - 1);
    }

    // Appends the tree as hull 0 nodes; the head's node number, or -1 on overflow.
    // open_leafs collects the tree indexes of the non-solid leafs in file order.
    int32_t WriteNodes(const LevelTree &tree, std::vector<int32_t> *open_leafs)
    {
        int32_t base = int32_t(nodes.size());
        // The sum is the last number to be used: from base 32760, 8 nodes end at 32767 and fit, 9
        // do not.
        if (base + int32_t(tree.nodes.size()) - 1 > MAX_INT16_INDEX)
            return Fail("too many nodes for the map format"), -1;
        for (const LevelTreeNode &tn : tree.nodes) {
            map_node_t n{};
            n.plane_num = Plane(tn.axis, tn.dist);
            for (int i = 0; i < 3; i++) {
                n.mins[i] = ClampShort(tn.mins[i]);
                n.maxs[i] = ClampShort(tn.maxs[i]);
            }
            for (int side = 0; side < 2; side++) {
                int32_t c = tn.child[side];
                if (c >= 0) {
                    // Nodes are appended in tree order, so tree node c lands at base + c even when
                    // it is not written yet.
                    n.children[side] = int16_t(base + c);
                    continue;
                }
                int32_t leaf = Leaf(tree.leafs[size_t(-1 - c)], open_leafs, -1 - c);
                if (leaf > MAX_INT16_INDEX) return Fail("too many leafs for the map format"), -1;
                // Leafs are stored as -1 - leaf, leaving 0 and up for nodes: leaf 0 becomes -1,
                // leaf 5 becomes -6, and 32767 just fits as -32768.
                n.children[side] = int16_t(-1 - leaf);
            }
            nodes.push_back(n);
        }
        return base;
    }

    // Appends the tree as clip nodes; the head's clip node number, or -1 on overflow.
    int32_t WriteClipNodes(const LevelTree &tree)
    {
        int32_t base = int32_t(clipnodes.size());
        if (base + int32_t(tree.nodes.size()) - 1 > MAX_INT16_INDEX)
            return Fail("too many clip nodes for the map format"), -1;
        for (const LevelTreeNode &tn : tree.nodes) {
            map_clipnode_t n{};
            n.plane_num = Plane(tn.axis, tn.dist);
            for (int side = 0; side < 2; side++) {
                int32_t c = tn.child[side];
                // Unlike in hull 0, a leaf child holds the contents value itself, so clip trees
                // add no file leafs.
                n.children[side] = int16_t(c >= 0 ? base + c : tree.leafs[size_t(-1 - c)].contents);
            }
            clipnodes.push_back(n);
        }
        return base;
    }
};

// With no boxes the result stays inverted, mins above maxs, which Level_BuildTree treats as empty
// bounds.
void BoxBounds(const std::vector<LevelBox> &boxes, int32_t mins[3], int32_t maxs[3])
{
    for (int i = 0; i < 3; i++) {
        mins[i] = LEVEL_UNBOUNDED;
        maxs[i] = -LEVEL_UNBOUNDED;
    }
    for (const LevelBox &b : boxes) {
        for (int i = 0; i < 3; i++) {
            mins[i] = std::min(mins[i], b.mins[i]);
            maxs[i] = std::max(maxs[i], b.maxs[i]);
        }
    }
}

// The world is solid outside the bounds of its boxes; inside, a point in no box is empty.
// For a clip hull the open part of the bounds shrinks by the hull's box.
LevelTree ClipTree(const std::vector<LevelBox> &boxes, const int32_t hull_mins[3],
                   const int32_t hull_maxs[3], bool world)
{
    // Only solid and sky boxes survive this, all as solid, so liquids read as empty in the clip
    // hulls.
    std::vector<LevelBox> grown = Level_GrowBoxes(boxes, hull_mins, hull_maxs);
    int32_t mins[3], maxs[3];
    if (world) {
        BoxBounds(boxes, mins, maxs);
        // The bounds move inwards while the boxes grow: sides at -64 and 64 with a hull from -16
        // to 16 leave -48 to 48. If the hull is at least as wide as the bounds on some axis, they
        // become empty and everything is solid.
        for (int i = 0; i < 3; i++) {
            mins[i] -= hull_mins[i];
            maxs[i] -= hull_maxs[i];
        }
        return Level_BuildTree(grown, mins, maxs, CONTENTS_SOLID);
    }
    // A brush entity is open around its boxes; without blocking boxes the bounds are empty.
    BoxBounds(grown, mins, maxs);
    return Level_BuildTree(grown, mins, maxs, CONTENTS_EMPTY);
}

// One model: its hull 0 tree, hulls 1 and 2, and hull 3 sharing hull 1's head (the server
// sets hull 3 up but never chooses it).
bool WriteModel(MapWriter &w, const std::vector<LevelBox> &boxes, bool world,
                std::vector<LevelTreeLeaf> *open_leafs)
{
    map_model_t m{};
    int32_t mins[3], maxs[3];
    BoxBounds(boxes, mins, maxs);
    for (int i = 0; i < 3; i++) {
        m.mins[i] = float(mins[i]);
        m.maxs[i] = float(maxs[i]);
    }
    // Kept until the end of the function, because open holds indexes into its leafs.
    LevelTree tree0 = Level_BuildTree(boxes, mins, maxs, world ? CONTENTS_SOLID : CONTENTS_EMPTY);
    std::vector<int32_t> open;
    m.head_node[0] = w.WriteNodes(tree0, world ? &open : nullptr);
    m.head_node[1] = w.WriteClipNodes(ClipTree(boxes, HULL1_MINS, HULL1_MAXS, world));
    m.head_node[2] = w.WriteClipNodes(ClipTree(boxes, HULL2_MINS, HULL2_MAXS, world));
    m.head_node[3] = m.head_node[1];
    if (w.failed) return false;
    m.vis_leafs = int32_t(open.size());
    if (open_leafs)
        for (int32_t index : open)
            open_leafs->push_back(tree0.leafs[size_t(index)]);
    // The push order gives the submodel number: the world is model 0, and brush entities follow in
    // the order Level_EntityText counts them.
    w.models.push_back(m);
    return true;
}

// Rows for file leafs 1..N (the world's open leafs, in order); identical rows are stored once.
std::vector<uint8_t> WriteVisibility(MapWriter &w, const std::vector<LevelTreeLeaf> &open_leafs,
                                     const std::vector<LevelBox> &boxes)
{
    std::vector<std::vector<bool>> sees = Level_ComputeVisibility(open_leafs, boxes);
    size_t n = open_leafs.size();
    size_t row_bytes = (n + 7) / 8;
    std::vector<uint8_t> lump;
    std::map<std::vector<uint8_t>, int32_t> stored;
    for (size_t i = 0; i < n; i++) {
        std::vector<uint8_t> row(row_bytes, 0);
        // Bit j stands for file leaf j + 1, lowest bit first: j = 10 sets bit 2 of byte 1. The
        // solid leaf has no bit.
        for (size_t j = 0; j < n; j++)
            if (sees[i][j]) row[j >> 3] |= uint8_t(1u << (j & 7));
        std::vector<uint8_t> packed = Level_CompressRow(row);
        auto it = stored.find(packed);
        int32_t offset;
        if (it != stored.end()) {
            offset = it->second;
        } else {
            offset = int32_t(lump.size());
            stored[packed] = offset;
            lump.insert(lump.end(), packed.begin(), packed.end());
        }
        // Correct only while the world's open leafs directly follow leaf 0.
        w.leafs[i + 1].vis_offset = offset;
    }
    return lump;
}

template <typename T, typename F>
std::vector<uint8_t> Records(const std::vector<T> &records, size_t size, F write)
{
    std::vector<uint8_t> out(records.size() * size);
    for (size_t i = 0; i < records.size(); i++)
        write(out.data() + i * size, records[i]);
    return out;
}

void AppendPair(std::string &text, const std::string &key, const std::string &value)
{
    text += "\"" + key + "\" \"" + value + "\"\n";
}

} // namespace

std::vector<uint8_t> Map_JoinLumps(int32_t version,
                                   const std::vector<uint8_t> (&lumps)[HEADER_LUMPS])
{
    std::vector<uint8_t> file(MAP_HEADER_SIZE, 0);
    map_header_t header{};
    header.version = version;
    // Padding comes before the offset is taken: after 13 bytes, three zeros are added and the lump
    // starts at 16. The length leaves padding out.
    for (int i = 0; i < HEADER_LUMPS; i++) {
        while (file.size() % 4)
            file.push_back(0);
        header.lumps[i].offset = int32_t(file.size());
        header.lumps[i].length = int32_t(lumps[i].size());
        file.insert(file.end(), lumps[i].begin(), lumps[i].end());
    }
    // Written last, into the space reserved at the front, because the offsets are known only now.
    Map_WriteHeader(file.data(), header);
    return file;
}

std::string Level_EntityText(const LevelDescription &desc)
{
    std::string text = "{\n";
    AppendPair(text, "classname", "worldspawn");
    for (const auto &[key, value] : desc.worldspawn)
        if (key != "classname") AppendPair(text, key, value);
    text += "}\n";
    int submodel = 0;
    for (const LevelEntity &e : desc.entities) {
        text += "{\n";
        for (const auto &[key, value] : e.keys)
            AppendPair(text, key, value);
        // The counter rises before use, so the first brush entity gets "*1"; point entities do not
        // advance it.
        if (e.brush) AppendPair(text, "model", "*" + std::to_string(++submodel));
        text += "}\n";
    }
    return text;
}

std::vector<uint8_t> CompileLevel(const LevelDescription &desc, const LevelCompileOptions &options,
                                  std::string *error)
{
    if (options.version != BSP_VERSION && options.version != BSP_VERSION_29) {
        *error = "version must be 29 or 30";
        return {};
    }
    if (!ValidateLevel(desc, "level", error)) return {};
    MapWriter w;
    w.error = error;
    map_leaf_t solid{};
    solid.contents = CONTENTS_SOLID;
    solid.vis_offset = -1;
    for (int i = 0; i < 3; i++) {
        solid.mins[i] = -32768;
        solid.maxs[i] = 32767;
    }
    // Has to be the first leaf in, as Leaf answers 0 for solid regions without looking.
    w.leafs.push_back(solid);

    std::vector<LevelTreeLeaf> open_leafs;
    if (!WriteModel(w, desc.world_boxes, true, &open_leafs)) return {};
    for (const LevelEntity &e : desc.entities)
        if (e.brush && !WriteModel(w, e.boxes, false, nullptr)) return {};

    std::vector<uint8_t> lumps[HEADER_LUMPS];
    lumps[LUMP_VISIBILITY] = WriteVisibility(w, open_leafs, desc.world_boxes);
    std::string text = Level_EntityText(desc);
    lumps[LUMP_ENTITIES].assign(text.begin(), text.end());
    lumps[LUMP_ENTITIES].push_back(0);
    lumps[LUMP_PLANES] = Records(w.planes, MAP_PLANE_SIZE, Map_WritePlane);
    lumps[LUMP_NODES] = Records(w.nodes, MAP_NODE_SIZE, Map_WriteNode);
    lumps[LUMP_LEAFS] = Records(w.leafs, MAP_LEAF_SIZE, Map_WriteLeaf);
    lumps[LUMP_CLIPNODES] = Records(w.clipnodes, MAP_CLIPNODE_SIZE, Map_WriteClipnode);
    lumps[LUMP_MODELS] = Records(w.models, MAP_MODEL_SIZE, Map_WriteModel);
    return Map_JoinLumps(options.version, lumps);
}
