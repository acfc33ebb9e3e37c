// Loading maps: lumps into arrays, hulls, submodel records, checksums, texture
// animations, the leaf of a point and the visibility rows.
#include <cstring>
#include <functional>

#include "common/checksum.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "world_fixture.h"

namespace
{

// A room with a pillar and two brush entities: three model records.
LevelDescription RoomWithDoors()
{
    // Walls 16 units thick go round the room, so its outer bounds reach from -272 to 272 in x and
    // y. The two brush entities become records 1 and 2, in the order given here; record 0 is the
    // world.
    return LevelBuilder()
        .Room({-256, -256, 0}, {256, 256, 128}, 16)
        .Box(CONTENTS_SOLID, {-32, -32, 0}, {32, 32, 128})
        .Brush({{"classname", "func_door"}},
               {Level_MakeBox(CONTENTS_SOLID, {100, 0, 0}, {116, 64, 96})})
        .Brush({{"classname", "func_plat"}},
               {Level_MakeBox(CONTENTS_SOLID, {-200, -200, 0}, {-136, -136, 8})})
        .Build();
}

class MapLoadTest : public MapTest
{
};

TEST_F(MapLoadTest, VersionsTwentyNineAndThirtyLoadAlike)
{
    model_t *a = LoadMap("maps/v29.bsp", CompileOrFail(RoomWithDoors(), 29));
    model_t *b = LoadMap("maps/v30.bsp", CompileOrFail(RoomWithDoors(), 30));
    EXPECT_EQ(a->checksum, b->checksum);
    EXPECT_EQ(a->checksum2, b->checksum2);
    EXPECT_EQ(a->num_nodes, b->num_nodes);
    EXPECT_EQ(a->num_clipnodes, b->num_clipnodes);
    EXPECT_EQ(a->num_leafs, b->num_leafs);
    EXPECT_EQ(a->vis_leaf_count, b->vis_leaf_count);
    // A byte comparison of the loaded array, so everything the loader derives for a plane has to
    // agree as well as the normal and distance.
    EXPECT_EQ(0, std::memcmp(a->planes, b->planes, sizeof(plane_t) * size_t(a->num_planes)));
    EXPECT_STREQ(a->entity_text, b->entity_text);
    EXPECT_EQ(0, a->needs_load);
    EXPECT_EQ(MODEL_BRUSH, a->model_type);
}

TEST_F(MapLoadTest, WrongVersionStopsTheProgramNamingMapAndVersions)
{
    MapLumps map = MapLumps::Split(CompileOrFail(RoomWithDoors()));
    // Anything other than 29 or 30 would do. The map is otherwise whole, so the version is the one
    // thing the loader can object to.
    map.version = 31;
    WriteGameFile("maps/v31.bsp", map.Join());
    EXPECT_SYS_ERROR(Mod_LoadByName("maps/v31.bsp", 1),
                     "Mod_LoadBrushModel: maps/v31.bsp has wrong version number (31 should be 30)");
}

TEST_F(MapLoadTest, HullsAndSubmodelRecords)
{
    std::vector<uint8_t> bytes = CompileOrFail(RoomWithDoors());
    MapLumps map = MapLumps::Split(bytes);
    // The expected door values are read from the compiled bytes, not from the loaded model. Adding
    // one MAP_MODEL_SIZE steps over record 0, the world.
    map_model_t door = Map_ReadModel(map.lump[LUMP_MODELS].data() + MAP_MODEL_SIZE);
    model_t *w = LoadMap("maps/room.bsp", bytes);

    ASSERT_EQ(3, w->num_submodels);
    // Hull 0 walks the drawing nodes, while hulls 1 and 2 walk the one clipnode array. The last
    // index is therefore the same for both of those, and what sets them apart is where they start
    // and their clip sizes.
    EXPECT_EQ(0, w->hulls[0].first_clipnode);
    EXPECT_EQ(w->num_nodes - 1, w->hulls[0].last_clipnode);
    EXPECT_EQ(w->num_clipnodes - 1, w->hulls[1].last_clipnode);
    EXPECT_EQ(w->num_clipnodes - 1, w->hulls[2].last_clipnode);
    EXPECT_EQ(-24, w->hulls[1].clip_mins[2]);
    EXPECT_EQ(32, w->hulls[1].clip_maxs[2]);
    EXPECT_EQ(-32, w->hulls[2].clip_mins[0]);
    EXPECT_EQ(64, w->hulls[2].clip_maxs[2]);
    // The world's bounds are its model record's, widened by one unit.
    EXPECT_EQ(-273, w->mins[0]);
    // The room's top at 128 plus 16 of wall is 144, and the extra unit makes 145. In x the same
    // sum is -256 - 16 - 1 = -273.
    EXPECT_EQ(145, w->maxs[2]);

    // Submodel names exist for records 1 and 2, not for 3.
    model_t *sub = Mod_LoadByName("*1", 0);
    ASSERT_NE(nullptr, sub);
    EXPECT_EQ(0, sub->needs_load);
    EXPECT_STREQ("*1", sub->name);
    EXPECT_EQ(door.mins[0] - 1, sub->mins[0]);
    EXPECT_EQ(door.maxs[2] + 1, sub->maxs[2]);
    // Each hull of a submodel starts at the head node of its own record. Starting at 0 instead
    // would make the door collide as the whole world.
    EXPECT_EQ(door.head_node[0], sub->hulls[0].first_clipnode);
    EXPECT_EQ(door.head_node[1], sub->hulls[1].first_clipnode);
    // Compared as pointers: a submodel holds no copy, so it can be used only while the world's
    // arrays are there.
    EXPECT_EQ(w->planes, sub->planes); // the arrays are the world's
    EXPECT_EQ(w->leafs, sub->leafs);
    model_t *plat = Mod_LoadByName("*2", 0);
    ASSERT_NE(nullptr, plat);
    // The plat's box starts at x = -200 and ends at z = 8, and one unit of widening gives -201 and
    // 9.
    EXPECT_EQ(-201, plat->mins[0]);
    EXPECT_EQ(9, plat->maxs[2]);
    EXPECT_EQ(nullptr, Mod_LoadByName("*3", 0));
    // Mod_ForName only finds or adds a table entry and loads nothing. The name "*3" therefore has
    // a record, but one still waiting to be loaded.
    EXPECT_EQ(1, Mod_ForName("*3")->needs_load);
}

TEST_F(MapLoadTest, ModelTableLookUpAndLimits)
{
    model_t *a = Mod_ForName("maps/a.bsp");
    EXPECT_EQ(a, Mod_ForName("maps/a.bsp"));
    EXPECT_NE(a, Mod_ForName("maps/A.bsp")); // names compare case-sensitively
    std::string long_name(80, 'x');
    model_t *cut = Mod_ForName(long_name.c_str());
    // 80 characters are cut to 63, leaving room for the terminating zero. The look-up below must
    // find that cut record again by the full name; otherwise every call with a long name would use
    // up another table entry.
    EXPECT_EQ(63u, std::strlen(cut->name));
    EXPECT_EQ(cut, Mod_ForName(long_name.c_str()));

    EXPECT_SV_ERROR(Mod_ForName(""), "Mod_ForName: NULL name");
    // The second argument decides what a missing file does: 1 raises the error, 0 returns null as
    // checked below.
    EXPECT_SV_ERROR(Mod_LoadByName("maps/missing.bsp", 1),
                    "Mod_NumForName: maps/missing.bsp not found");
    EXPECT_EQ(nullptr, Mod_LoadByName("maps/missing.bsp", 0));
    // Each name is built from the current count, so it is new and the count grows by one per turn.
    // A name already in the table would leave the count as it was and the loop would not end.
    while (mod_numknown < MAX_MOD_KNOWN)
        Mod_ForName(("m" + std::to_string(mod_numknown)).c_str());
    EXPECT_SV_ERROR(Mod_ForName("one more"), "mod_numknown == MAX_MOD_KNOWN");
}

TEST_F(MapLoadTest, InvalidatedRecordsLoadAgain)
{
    model_t *w = LoadMap("maps/room.bsp", CompileOrFail(RoomWithDoors()));
    Mod_InvalidateAll();
    // Invalidating marks the records but keeps them in the table, submodels included. Names and
    // addresses stay as they were.
    EXPECT_EQ(1, w->needs_load);
    EXPECT_EQ(1, Mod_ForName("*1")->needs_load);
    // The reload fills the same record, so a model_t pointer held from before still names this
    // map. It also brings "*1" back, without a separate load of that name.
    EXPECT_EQ(w, Mod_LoadByName("maps/room.bsp", 1));
    EXPECT_EQ(0, Mod_ForName("*1")->needs_load);
}

TEST_F(MapLoadTest, ChecksumsLeaveOutTheEntityTextAndTheSecondLeavesOutVisibility)
{
    std::vector<uint8_t> bytes = CompileOrFail(RoomWithDoors());
    MapLumps map = MapLumps::Split(bytes);
    model_t *plain = LoadMap("maps/a.bsp", bytes);

    uint32_t expected = 0, expected2 = 0;
    // Starts at 1 because lump 0, the entity text, counts in neither checksum. The digests are
    // joined by exclusive or, so the order of the lumps does not matter and 0 is the right
    // starting value.
    for (int i = 1; i < HEADER_LUMPS; i++) {
        uint32_t d = COM_BlockDigest32(map.lump[i].data(), int32_t(map.lump[i].size()));
        expected ^= d;
        // Nodes and leafs are left out of the second checksum along with the visibility data, so a
        // map whose visibility was rebuilt can still match.
        if (i != LUMP_VISIBILITY && i != LUMP_NODES && i != LUMP_LEAFS) expected2 ^= d;
    }
    EXPECT_EQ(expected, plain->checksum);
    EXPECT_EQ(expected2, plain->checksum2);

    MapLumps vis = map;
    // One flipped bit is enough to change the digest of this lump, and with it the first checksum
    // alone.
    vis.lump[LUMP_VISIBILITY][0] ^= 0x01;
    model_t *changed_vis = LoadMap("maps/b.bsp", vis.Join());
    EXPECT_NE(plain->checksum, changed_vis->checksum);
    EXPECT_EQ(plain->checksum2, changed_vis->checksum2);

    MapLumps text = map;
    text.lump[LUMP_ENTITIES][2] = 'X';
    model_t *changed_text = LoadMap("maps/c.bsp", text.Join());
    EXPECT_EQ(plain->checksum, changed_text->checksum);
    EXPECT_EQ(plain->checksum2, changed_text->checksum2);
}

TEST_F(MapLoadTest, EntityTextIsTerminatedEvenWhenTheLumpIsNot)
{
    MapLumps map = MapLumps::Split(CompileOrFail(RoomWithDoors()));
    // Two bytes with no zero after them. The loader has to add the terminator itself, or the
    // string comparison below would read on past the text.
    map.lump[LUMP_ENTITIES] = {'{', '}'};
    model_t *w = LoadMap("maps/a.bsp", map.Join());
    EXPECT_STREQ("{}", w->entity_text);
}

TEST_F(MapLoadTest, FacesTexturesAndSurfaceFlags)
{
    MapLumps map = MapLumps::Split(CompileOrFail(RoomWithDoors()));
    AddSquareFace(map);
    model_t *w = LoadMap("maps/a.bsp", map.Join());
    ASSERT_EQ(1, w->num_surfaces);
    bsp_surface_t *s = &w->surfaces[0];
    EXPECT_EQ(64, s->extents[0]);
    EXPECT_EQ(64, s->extents[1]);
    EXPECT_EQ(0, s->texture_mins[0]);
    // The face's light samples begin at the very start of the light data.
    EXPECT_EQ(w->lightdata, s->samples);
    EXPECT_EQ(0, s->flags);
    ASSERT_EQ(1, w->numtextures);
    EXPECT_STREQ("wall", s->texinfo->texture->name);
    EXPECT_EQ(16u, s->texinfo->texture->width);
    // The pixels follow the record and the mip offsets count from its start.
    const uint8_t *pixels = reinterpret_cast<const uint8_t *>(s->texinfo->texture + 1);
    EXPECT_EQ(1, pixels[0]);
    // Offset 0 of the mip levels equals the size of the record, so the first level begins directly
    // behind it, at the address taken above.
    EXPECT_EQ(sizeof(bsp_texture_t), s->texinfo->texture->offsets[0]);
    EXPECT_EQ(1.0f, s->texinfo->mip_adjust);
    EXPECT_EQ(s, w->leafs[1].first_mark_surface[0]);

    // The flags follow from the texture's name: a leading "sky" or "*" selects them, while "wall"
    // above got none. The turbulent surface also has its extents replaced by 16384 in place of the
    // measured 64.
    struct {
        const char *name;
        int32_t flags;
        int16_t extent;
    } cases[] = {{"sky1", SURF_DRAWSKY | SURF_DRAWTILED, 64},
                 {"*water", SURF_DRAWTURB | SURF_DRAWTILED, 16384}};
    for (const auto &c : cases) {
        MapLumps named = map;
        named.lump[LUMP_TEXTURES] = TexturesLump({c.name});
        // Side 1 puts the face on the back of its plane, which must add SURF_PLANEBACK to whatever
        // the name gave.
        named.Edit<map_face_t>(LUMP_FACES, 0, Map_ReadFace, Map_WriteFace,
                               [](map_face_t &f) { f.side = 1; });
        // The two cases use different file names, maps/s.bsp and maps/w.bsp, so the second does
        // not meet the record of the first. The "*" itself is kept out of the path.
        model_t *m =
            LoadMap(std::string("maps/") + (c.name[0] == '*' ? "w" : "s") + ".bsp", named.Join());
        EXPECT_EQ(c.flags | SURF_PLANEBACK, m->surfaces[0].flags) << c.name;
        EXPECT_EQ(c.extent, m->surfaces[0].extents[0]) << c.name;
    }

    // Without a textures lump, or with a missing entry, the placeholder stands in.
    MapLumps bare = map;
    bare.lump[LUMP_TEXTURES].clear();
    model_t *m = LoadMap("maps/bare.bsp", bare.Join());
    EXPECT_EQ(&placeholder_texture, m->texinfo[0].texture);
    MapLumps missing = map;
    // The lump opens with a four-byte count followed by one offset per texture. Byte 4 is thus the
    // first offset, and -1 marks that entry as missing.
    WriteU32(missing.lump[LUMP_TEXTURES].data() + 4, uint32_t(-1));
    m = LoadMap("maps/missing.bsp", missing.Join());
    EXPECT_EQ(&placeholder_texture, m->texinfo[0].texture);
    EXPECT_EQ(0, m->texinfo[0].flags);
}

TEST_F(MapLoadTest, TextureAnimationLinks)
{
    MapLumps map = MapLumps::Split(CompileOrFail(RoomWithDoors()));
    map.lump[LUMP_TEXTURES] = TexturesLump({"+0lava"});
    model_t *alone = LoadMap("maps/a.bsp", map.Join());
    bsp_texture_t *lava = alone->textures[0];
    // A sequence of one frame is a ring of one: it leads back to itself. Each frame lasts 2 units,
    // so frame 0 covers 0 to 2 and the total is 2.
    EXPECT_EQ(lava, lava->anim_next);
    EXPECT_EQ(2, lava->anim_total);
    EXPECT_EQ(0, lava->anim_min);
    EXPECT_EQ(2, lava->anim_max);

    // Frame 1 stands before frame 0 here, so links made in lump order would show. Frame 1 covers 2
    // to 4, and two frames give a total of 4.
    map.lump[LUMP_TEXTURES] = TexturesLump({"+1slime", "wall", "+0slime", "+aslime", "+0lava"});
    model_t *m = LoadMap("maps/b.bsp", map.Join());
    bsp_texture_t *s1 = m->textures[0], *s0 = m->textures[2], *sa = m->textures[3];
    EXPECT_EQ(s1, s0->anim_next);
    EXPECT_EQ(s0, s1->anim_next);
    EXPECT_EQ(4, s1->anim_total);
    EXPECT_EQ(2, s1->anim_min);
    EXPECT_EQ(4, s1->anim_max);
    // A letter after the plus puts a texture in the alternate sequence of the same name. The two
    // sequences point at each other but form separate rings, so the single alternate frame follows
    // itself.
    EXPECT_EQ(sa, s0->alternate_anims);
    EXPECT_EQ(s0, sa->alternate_anims);
    EXPECT_EQ(sa, sa->anim_next);
    EXPECT_EQ(m->textures[4], m->textures[4]->anim_next); // another sequence
    EXPECT_EQ(nullptr, m->textures[1]->anim_next);

    // A later texture in the same slot replaces an earlier one, which is then
    // left without links; every texture still has its turn in number order.
    map.lump[LUMP_TEXTURES] = TexturesLump({"+0dup", "+1dup", "+0dup", "+0odd", "+1odd"});
    model_t *d = LoadMap("maps/d.bsp", map.Join());
    // Textures 0 and 2 both claim frame 0 of "dup", and 2 wins. The ring is then 2, 1, 2, and the
    // "odd" pair after it must still be linked as usual.
    EXPECT_EQ(nullptr, d->textures[0]->anim_next);
    EXPECT_EQ(d->textures[1], d->textures[2]->anim_next);
    EXPECT_EQ(d->textures[2], d->textures[1]->anim_next);
    EXPECT_EQ(d->textures[4], d->textures[3]->anim_next);
    EXPECT_EQ(d->textures[3], d->textures[4]->anim_next);
}

TEST_F(MapLoadTest, PointInLeaf)
{
    model_t *w = LoadMap("maps/room.bsp", CompileOrFail(RoomWithDoors()));
    // The origin lies within the pillar, which spans -32 to 32.
    EXPECT_EQ(CONTENTS_SOLID, Mod_PointInLeaf(V(0, 0, 64), w)->contents);
    EXPECT_EQ(CONTENTS_EMPTY, Mod_PointInLeaf(V(100, 100, 64), w)->contents);
    // Space beyond the outer walls belongs to the solid leaf 0.
    EXPECT_EQ(CONTENTS_SOLID, Mod_PointInLeaf(V(1000, 0, 64), w)->contents);
    EXPECT_SV_ERROR(Mod_PointInLeaf(V(0, 0, 0), nullptr), "Mod_PointInLeaf: bad model");
    // A record whose node array is there but empty has no node to start from.
    model_t empty = *w;
    // The copy shares the world's arrays and only its node count is changed, so the loaded model
    // itself is left as it was.
    empty.num_nodes = 0;
    EXPECT_SV_ERROR(Mod_PointInLeaf(V(0, 0, 0), &empty), "Mod_PointInLeaf: bad model");
}

TEST_F(MapLoadTest, PointExactlyOnANodePlaneGoesToTheBackChild)
{
    // One node on the plane x = 0: empty leaf 1 in front, water leaf 2 behind.
    MapLumps map =
        MapLumps::Split(CompileOrFail(LevelBuilder().Room({0, 0, 0}, {64, 64, 64}, 8).Build()));
    // The count before appending is the index the new plane will get.
    int32_t plane = map.Count(LUMP_PLANES);
    map.Append(LUMP_PLANES, Map_WritePlane, map_plane_t{{1, 0, 0}, 0, PLANE_X});
    map.lump[LUMP_NODES].clear();
    // A negative child stands for leaf -1 - child: -2 is leaf 1 and -3 is leaf 2.
    map.Append(LUMP_NODES, Map_WriteNode, map_node_t{plane, {-2, -3}, {}, {}, 0, 0});
    map.lump[LUMP_LEAFS].clear();
    // Leafs are numbered by the order they are appended, so the solid one has to come first to be
    // leaf 0. An offset of -1 gives a leaf no visibility row.
    for (int32_t contents : {CONTENTS_SOLID, CONTENTS_EMPTY, CONTENTS_WATER})
        map.Append(LUMP_LEAFS, Map_WriteLeaf, map_leaf_t{contents, -1, {}, {}, 0, 0, {}});
    // The count in the model record leaves out leaf 0, so three leafs make 2.
    map.Edit<map_model_t>(LUMP_MODELS, 0, Map_ReadModel, Map_WriteModel,
                          [](map_model_t &m) { m.vis_leafs = 2; });
    model_t *w = LoadMap("maps/one.bsp", map.Join());
    // At x = 0 the distance to the plane is 0, and the front child needs a distance above 0. The
    // two points 0.001 to either side show that nothing wider than the plane itself goes to the
    // back.
    EXPECT_EQ(&w->leafs[2], Mod_PointInLeaf(V(0, 5, 5), w));
    EXPECT_EQ(&w->leafs[1], Mod_PointInLeaf(V(0.001f, 5, 5), w));
    EXPECT_EQ(&w->leafs[2], Mod_PointInLeaf(V(-0.001f, 5, 5), w));
    EXPECT_EQ(&w->nodes[0], w->leafs[1].parent);
}

TEST_F(MapLoadTest, NodeSharedByTwoParentsIsWalkedFromBoth)
{
    // Node 0 on x = 0 and node 1 on y = 0 both lead to node 2 on z = 32 in
    // front: empty leaf 1 above, water leaf 2 below; leaf 3 is slime.
    MapLumps map =
        MapLumps::Split(CompileOrFail(LevelBuilder().Room({0, 0, 0}, {64, 64, 64}, 8).Build()));
    int32_t plane = map.Count(LUMP_PLANES);
    map.Append(LUMP_PLANES, Map_WritePlane, map_plane_t{{1, 0, 0}, 0, PLANE_X});
    map.Append(LUMP_PLANES, Map_WritePlane, map_plane_t{{0, 1, 0}, 0, PLANE_Y});
    map.Append(LUMP_PLANES, Map_WritePlane, map_plane_t{{0, 0, 1}, 32, PLANE_Z});
    map.lump[LUMP_NODES].clear();
    map.Append(LUMP_NODES, Map_WriteNode, map_node_t{plane, {2, 1}, {}, {}, 0, 0});
    // The back child -4 is leaf 3, as -1 - (-4) = 3. The front child is node 2, the same one the
    // root has in front.
    map.Append(LUMP_NODES, Map_WriteNode, map_node_t{plane + 1, {2, -4}, {}, {}, 0, 0});
    map.Append(LUMP_NODES, Map_WriteNode, map_node_t{plane + 2, {-2, -3}, {}, {}, 0, 0});
    map.lump[LUMP_LEAFS].clear();
    for (int32_t contents : {CONTENTS_SOLID, CONTENTS_EMPTY, CONTENTS_WATER, CONTENTS_SLIME})
        map.Append(LUMP_LEAFS, Map_WriteLeaf, map_leaf_t{contents, -1, {}, {}, 0, 0, {}});
    map.Edit<map_model_t>(LUMP_MODELS, 0, Map_ReadModel, Map_WriteModel,
                          [](map_model_t &m) { m.vis_leafs = 3; });
    model_t *w = LoadMap("maps/shared.bsp", map.Join());
    // With x = 5 the root leads straight to node 2, and z = 40 is above 32, so this is leaf 1. For
    // (-5, 5, 40) the path is root, node 1, node 2, and it must end in the same leaf.
    EXPECT_EQ(&w->leafs[1], Mod_PointInLeaf(V(5, -5, 40), w));
    EXPECT_EQ(&w->leafs[2], Mod_PointInLeaf(V(5, -5, 20), w));
    EXPECT_EQ(&w->leafs[1], Mod_PointInLeaf(V(-5, 5, 40), w));
    EXPECT_EQ(&w->leafs[3], Mod_PointInLeaf(V(-5, -5, 40), w));
    // The shared node names the parent met last in a walk that takes child 0
    // first: node 1, reached through the root's back.
    EXPECT_EQ(&w->nodes[1], w->nodes[2].parent);
    // Leaf 1 hangs from node 2 alone, so its parent does not depend on which way node 2 was
    // reached.
    EXPECT_EQ(&w->nodes[2], w->leafs[1].parent);
}

TEST_F(MapLoadTest, ParentsOfNodesAndLeafs)
{
    model_t *w = LoadMap("maps/room.bsp", CompileOrFail(RoomWithDoors()));
    EXPECT_EQ(nullptr, w->nodes[0].parent);
    // Below the root every node's children name it as their parent; the
    // solid leaf 0 is shared, so it names one of its nodes.
    int checked = 0;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(bsp_node_t *)> walk = [&](bsp_node_t *node) {
        for (bsp_node_t *child : node->children) {
            // The address of the leaf array is that of leaf 0. Nodes and leafs share their leading
            // fields, which is what lets a child pointer stand for either.
            if (child == reinterpret_cast<bsp_node_t *>(w->leafs)) continue;
            EXPECT_EQ(node, child->parent);
            checked++;
            // Contents of 0 mark a node; leafs have negative contents and end the descent.
            if (child->contents == 0) walk(child);
        }
    };
    walk(w->nodes);
    // Guards against a walk that met almost nothing and so passed without checking much.
    EXPECT_GT(checked, 10);
    EXPECT_NE(nullptr, w->leafs[0].parent);
}

TEST_F(MapLoadTest, VisibilityRows)
{
    MapLumps map = MapLumps::Split(CompileOrFail(RoomWithDoors()));
    model_t *w = LoadMap("maps/room.bsp", map.Join());
    EXPECT_EQ(0xFF, Mod_LeafVisRow(&w->leafs[0], w)[VIS_ROW_BYTES - 1]); // the outside sees all

    // A row for 100 leafs is 13 bytes; a zero byte is followed by a count.
    static uint8_t coded[] = {0x05, 0x00, 0x0B, 0x80};
    // Called only to get the address of the row buffer, which later calls write again. Filling it
    // with 0x77 makes any byte a later call leaves alone stand out. A row must be used or copied
    // before the next one is asked for.
    uint8_t *row = Mod_DecompressRow(nullptr, w);
    std::memset(row, 0x77, 20);
    model_t hundred = *w;
    // 100 bits round up to (100 + 7) / 8 = 13 bytes.
    hundred.vis_leaf_count = 100;
    hundred.visdata = coded;
    hundred.vis_size = sizeof(coded);
    row = Mod_DecompressRow(coded, &hundred);
    // 0x05 is copied, the pair 0x00 0x0B becomes 11 zero bytes, and 0x80 is copied: 1 + 11 + 1 =
    // 13. The fourteenth byte is the fill value, which shows that decoding stopped at the row's
    // end.
    const uint8_t expected[14] = {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x77};
    EXPECT_EQ(0, std::memcmp(expected, row, sizeof(expected)));

    // Without data every bit of the row is set, and only the row.
    row = Mod_DecompressRow(nullptr, &hundred);
    EXPECT_EQ(0xFF, row[12]);
    // Still the fill value from before, since neither call wrote beyond byte 12.
    EXPECT_EQ(0x77, row[13]);

    // A run that would carry past the buffer stops at its end.
    static uint8_t long_run[] = {0x00, 0xFF};
    // At eight leafs to the byte this asks for a row exactly as long as the buffer.
    hundred.vis_leaf_count = VIS_ROW_BYTES * 8;
    hundred.visdata = long_run;
    hundred.vis_size = sizeof(long_run);
    row = Mod_DecompressRow(long_run, &hundred);
    EXPECT_EQ(0, row[VIS_ROW_BYTES - 1]);
}

TEST_F(MapLoadTest, NoVisibilityLumpMakesEveryRowAllOnes)
{
    MapLumps map = MapLumps::Split(CompileOrFail(RoomWithDoors()));
    map.lump[LUMP_VISIBILITY].clear();
    // The leafs' offsets have to go together with the lump, since they would otherwise point into
    // data that is no longer there.
    for (int i = 0; i < map.Count(LUMP_LEAFS); i++)
        map.Edit<map_leaf_t>(LUMP_LEAFS, i, Map_ReadLeaf, Map_WriteLeaf,
                             [](map_leaf_t &l) { l.vis_offset = -1; });
    model_t *w = LoadMap("maps/novis.bsp", map.Join());
    ASSERT_GT(w->vis_leaf_count, 1);
    // Leafs count from 1 up to and including the total, while bits count from 0: bit b stands for
    // leaf b + 1.
    for (int i = 1; i <= w->vis_leaf_count; i++) {
        uint8_t *row = Mod_LeafVisRow(&w->leafs[i], w);
        for (int b = 0; b < w->vis_leaf_count; b++)
            ASSERT_TRUE(row[b >> 3] & (1 << (b & 7))) << "leaf " << i << " bit " << b;
    }
}

TEST_F(MapLoadTest, CompiledRowsDecodeToTheirLeafs)
{
    // Two rooms that cannot see each other: a leaf of one room does not see
    // the other, and sees itself.
    LevelDescription desc = LevelBuilder()
                                .Room({-512, -256, 0}, {512, 256, 128}, 16)
                                .Box(CONTENTS_SOLID, {-16, -256, 0}, {16, 256, 128})
                                .Build();
    model_t *w = LoadMap("maps/two.bsp", CompileOrFail(desc));
    bsp_leaf_t *west = Mod_PointInLeaf(V(-300, 0, 64), w);
    bsp_leaf_t *east = Mod_PointInLeaf(V(300, 0, 64), w);
    // The leaf's index less one is its bit, because leaf 0 has none. The bit is then found in byte
    // bit >> 3 at position bit & 7; bit 10, for example, is in byte 1 at position 2.
    int west_bit = int(west - w->leafs) - 1, east_bit = int(east - w->leafs) - 1;
    uint8_t *row = Mod_LeafVisRow(west, w);
    EXPECT_TRUE(row[west_bit >> 3] & (1 << (west_bit & 7)));
    // The dividing wall fills the hall's whole width and height, so no line of sight leads from
    // west to east and the bit must be clear.
    EXPECT_FALSE(row[east_bit >> 3] & (1 << (east_bit & 7)));
}

} // namespace
