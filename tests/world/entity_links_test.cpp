// Linking entities: their absolute boxes, leaf lists, area nodes, and the
// triggers fired by a link.
#include <algorithm>
#include <set>

#include "progs/level_state.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "world_fixture.h"

namespace
{

// A 1024 x 512 hall with a grid of 32 pillars, so that open space is cut
// into many leafs.
LevelDescription PillarHall()
{
    LevelBuilder b;
    b.Room({-512, -256, 0}, {512, 256, 128}, 16);
    for (int x = -448; x < 512; x += 128)
        for (int y = -192; y < 256; y += 128)
            b.Box(CONTENTS_SOLID, {x - 8, y - 8, 0}, {x + 8, y + 8, 128});
    return b.Build();
}

class EntityLinkTest : public LevelTest
{
  protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        StartLevel(CompileOrFail(PillarHall()));
    }

    // The open world leafs (numbered as in leafnums) whose bounds overlap the box.
    std::set<int> LeafsOverlapping(const vec3 &mins, const vec3 &maxs)
    {
        std::set<int> out;
        for (int i = 1; i <= world->vis_leaf_count; i++) {
            const bsp_leaf_t &l = world->leafs[i];
            if (l.contents == CONTENTS_SOLID) continue;
            bool overlap = true;
            for (int k = 0; k < 3; k++)
                overlap = overlap && l.minmaxs[k] < maxs[k] && mins[k] < l.minmaxs[3 + k];
            if (overlap) out.insert(i - 1);
        }
        return out;
    }
    std::set<int> Recorded(edict_t *e)
    {
        return std::set<int>(e->leafnums, e->leafnums + e->num_leafs);
    }
    // Whether e's link lies in the list headed by `head`.
    static bool InList(edict_t *e, area_link_t *head)
    {
        for (area_link_t *l = head->next; l != head; l = l->next)
            if (l == &e->area) return true;
        return false;
    }
    edict_t *Trigger(const vec3 &origin, const vec3 &mins, const vec3 &maxs)
    {
        edict_t *t = Spawn(SOLID_TRIGGER, origin, mins, maxs);
        ED_Int(t, FIELD_TOUCH) = TouchFunction();
        return t;
    }
    edict_t *Mover(const vec3 &origin)
    {
        edict_t *e = Spawn(SOLID_SLIDEBOX, origin, V(-8, -8, -8), V(8, 8, 8));
        ED_Float(e, FIELD_MODEL_INDEX) = 1;
        SV_LinkEntity(e, false);
        return e;
    }
    std::vector<edict_t *> Touched()
    {
        std::vector<edict_t *> out;
        for (const touch_call_t &c : touches)
            out.push_back(c.self);
        return out;
    }
};

TEST_F(EntityLinkTest, AbsoluteBoxesOfItemsAndOthers)
{
    edict_t *item = ED_Alloc();
    ED_Float(item, FIELD_SOLID) = SOLID_TRIGGER;
    ED_Float(item, FIELD_FLAGS) = FLAG_ITEM;
    EntVec(item, FIELD_MINS) = V(-16, -16, 0);
    EntVec(item, FIELD_MAXS) = V(16, 16, 56);
    SV_LinkEntity(item, false);
    EXPECT_EQ(-31, EntVec(item, FIELD_ABS_MIN)[0]);
    EXPECT_EQ(-31, EntVec(item, FIELD_ABS_MIN)[1]);
    EXPECT_EQ(0, EntVec(item, FIELD_ABS_MIN)[2]);
    EXPECT_EQ(31, EntVec(item, FIELD_ABS_MAX)[1]);
    EXPECT_EQ(56, EntVec(item, FIELD_ABS_MAX)[2]);

    ED_Float(item, FIELD_FLAGS) = 0;
    EntVec(item, FIELD_ORIGIN) = V(100, 0, 10);
    SV_LinkEntity(item, false);
    EXPECT_EQ(83, EntVec(item, FIELD_ABS_MIN)[0]);
    EXPECT_EQ(9, EntVec(item, FIELD_ABS_MIN)[2]);
    EXPECT_EQ(67, EntVec(item, FIELD_ABS_MAX)[2]);
}

TEST_F(EntityLinkTest, LeafListsFollowTheBox)
{
    // A small box inside one leaf.
    edict_t *e = Mover(V(100.5f, 100.5f, 64));
    EXPECT_EQ(1, e->num_leafs);
    EXPECT_EQ(Mod_PointInLeaf(V(100.5f, 100.5f, 64), world) - world->leafs - 1, e->leafnums[0]);

    // Boxes touching a few leafs record exactly those; boxes touching more than
    // 16 record 16 of them, each once.
    struct {
        vec3 mins, maxs;
    } boxes[] = {{V(-100.5f, -20.5f, 10), V(100.5f, 20.5f, 20)},
                 {V(-30.5f, -150.5f, 10), V(30.5f, 150.5f, 100)},
                 {V(-500.5f, -240.5f, 10), V(500.5f, 240.5f, 100)}};
    for (const auto &b : boxes) {
        EntVec(e, FIELD_ORIGIN) = V(0, 0, 0);
        EntVec(e, FIELD_MINS) = b.mins;
        EntVec(e, FIELD_MAXS) = b.maxs;
        SV_LinkEntity(e, false);
        std::set<int> expected =
            LeafsOverlapping(EntVec(e, FIELD_ABS_MIN), EntVec(e, FIELD_ABS_MAX));
        std::set<int> got = Recorded(e);
        EXPECT_EQ(size_t(e->num_leafs), got.size()) << "a leaf recorded twice";
        if (expected.size() <= MAX_ENTITY_LEAFS) {
            EXPECT_EQ(expected, got);
        } else {
            EXPECT_EQ(MAX_ENTITY_LEAFS, e->num_leafs);
            EXPECT_TRUE(std::includes(expected.begin(), expected.end(), got.begin(), got.end()));
        }
    }
    EXPECT_GT(LeafsOverlapping(V(-501, -241, 9), V(501, 241, 101)).size(), 20u);

    // Without a model an entity touches no leafs.
    ED_Float(e, FIELD_MODEL_INDEX) = 0;
    SV_LinkEntity(e, false);
    EXPECT_EQ(0, e->num_leafs);
}

class OutsideLeafTest : public LevelTest
{
};

TEST_F(OutsideLeafTest, AnOpenOutsideLeafIsNotRecorded)
{
    MapLumps map = MapLumps::Split(CompileOrFail(PillarHall()));
    map.Edit<map_leaf_t>(LUMP_LEAFS, 0, Map_ReadLeaf, Map_WriteLeaf,
                         [](map_leaf_t &l) { l.contents = CONTENTS_EMPTY; });
    StartLevel(map.Join());
    ASSERT_EQ(&world->leafs[0], Mod_PointInLeaf(V(1000, 0, 64), world));

    // A box from inside the hall to far outside it reaches leaf 0 as well.
    edict_t *e = Spawn(SOLID_BBOX, V(490, 0, 64), V(-8, -8, -8), V(600, 8, 8));
    ED_Float(e, FIELD_MODEL_INDEX) = 1;
    SV_LinkEntity(e, false);
    ASSERT_GT(e->num_leafs, 0);
    for (int i = 0; i < e->num_leafs; i++)
        EXPECT_GE(e->leafnums[i], 0);
}

TEST_F(EntityLinkTest, AreaNodePlacement)
{
    // The hall is wider in x: the root splits at x = 0 and its children on y.
    area_node_t *root = &area_nodes[0];
    ASSERT_EQ(0, root->axis);
    EXPECT_EQ(0, root->dist);
    EXPECT_EQ(1, root->children[0]->axis);
    EXPECT_EQ(31, area_node_count);

    edict_t *across = Mover(V(0, 100, 64));
    EXPECT_TRUE(InList(across, &root->solid_edicts));

    // A small box far east sinks to a childless node of the upper x half.
    edict_t *east = Mover(V(300, 100, 64));
    area_node_t *node = root->children[0];
    bool found = false;
    std::function<void(area_node_t *)> search = [&](area_node_t *n) {
        if (InList(east, &n->solid_edicts)) {
            found = true;
            EXPECT_EQ(-1, n->axis);
        }
        if (n->axis != -1) {
            search(n->children[0]);
            search(n->children[1]);
        }
    };
    search(node);
    EXPECT_TRUE(found);
    EXPECT_FALSE(InList(east, &root->solid_edicts));

    // Triggers go to the trigger list; SOLID_NOT keeps its leafs but no list.
    edict_t *t = Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    EXPECT_TRUE(InList(t, &root->trigger_edicts));
    EXPECT_FALSE(InList(t, &root->solid_edicts));
    ED_Float(across, FIELD_SOLID) = SOLID_NOT;
    SV_LinkEntity(across, false);
    EXPECT_EQ(nullptr, across->area.prev);
    EXPECT_GT(across->num_leafs, 0);

    SV_UnlinkEntity(t);
    EXPECT_FALSE(InList(t, &root->trigger_edicts));
    EXPECT_EQ(nullptr, t->area.next);
    SV_UnlinkEntity(t); // again: nothing to do

    // The world entity and free entities are never linked.
    SV_LinkEntity(sv.edicts, false);
    EXPECT_EQ(nullptr, sv.edicts->area.prev);
    ED_Free(east);
    SV_LinkEntity(east, false);
    EXPECT_EQ(nullptr, east->area.prev);
}

TEST_F(EntityLinkTest, TriggersFireInTreeOrderWithSelfOtherAndTime)
{
    // d sits in a child node and is linked first; a, b, c straddle the root.
    edict_t *d = Trigger(V(12, 0, 64), V(-4, -4, -4), V(4, 4, 4));
    edict_t *a = Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    edict_t *b = Trigger(V(0, 0, 64), V(-20, -20, -20), V(20, 20, 20));
    edict_t *c = Trigger(V(0, 0, 64), V(-4, -4, -4), V(4, 4, 4));
    ASSERT_FALSE(InList(d, &area_nodes[0].trigger_edicts));
    // face to face with the mover's box: touching
    edict_t *flush = Trigger(V(-18, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    // not touching, no touch function, no longer a trigger
    Trigger(V(-18.5f, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    ED_Int(Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8)), FIELD_TOUCH) = 0;
    ED_Float(Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8)), FIELD_SOLID) = SOLID_BBOX;

    edict_t *mover = Mover(V(0, 0, 64));
    sv.time = 5.5;
    pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(EDICT_NUM(3));
    pr_globals[GLOBAL_OTHER].i = REF_FROM_EDICT(EDICT_NUM(4));
    SV_LinkEntity(mover, true);

    EXPECT_EQ((std::vector<edict_t *>{a, b, c, d, flush}), Touched());
    for (const touch_call_t &call : touches) {
        EXPECT_EQ(mover, call.other);
        EXPECT_EQ(5.5f, call.time);
    }
    EXPECT_EQ(REF_FROM_EDICT(EDICT_NUM(3)), pr_globals[GLOBAL_SELF].i);
    EXPECT_EQ(REF_FROM_EDICT(EDICT_NUM(4)), pr_globals[GLOBAL_OTHER].i);

    // Linking without the touch flag fires nothing; a trigger never touches itself.
    touches.clear();
    SV_LinkEntity(mover, false);
    SV_LinkEntity(a, true);
    EXPECT_EQ((std::vector<edict_t *>{b, c, d, flush}), Touched());
}

TEST_F(EntityLinkTest, TouchFunctionsMayUnlinkFreeOrMoveEntities)
{
    edict_t *a = Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    edict_t *b = Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    edict_t *c = Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    edict_t *mover = Mover(V(0, 0, 64));
    auto relink_in_order = [&] {
        for (edict_t *t : {a, b, c})
            SV_UnlinkEntity(t);
        for (edict_t *t : {a, b, c})
            SV_LinkEntity(t, false);
        touches.clear();
    };

    // a removes itself: the walk goes on with b and c.
    on_touch = [a](edict_t *self, edict_t *) {
        if (self == a) SV_UnlinkEntity(a);
    };
    SV_LinkEntity(mover, true);
    EXPECT_EQ((std::vector<edict_t *>{a, b, c}), Touched());
    EXPECT_EQ(nullptr, a->area.prev);

    // a removes b, the next one in the list: b is not fired, c still is.
    relink_in_order();
    on_touch = [a, b](edict_t *self, edict_t *) {
        if (self == a) SV_UnlinkEntity(b);
    };
    SV_LinkEntity(mover, true);
    EXPECT_EQ((std::vector<edict_t *>{a, c}), Touched());

    // a frees b.
    relink_in_order();
    on_touch = [a, b](edict_t *self, edict_t *) {
        if (self == a) ED_Free(b);
    };
    SV_LinkEntity(mover, true);
    EXPECT_EQ((std::vector<edict_t *>{a, c}), Touched());

    // a moves the mover away from the others, which then do not touch it.
    relink_in_order();
    on_touch = [](edict_t *, edict_t *other) {
        EntVec(other, FIELD_ORIGIN) = V(300, 100, 64);
        SV_LinkEntity(other, false);
    };
    SV_LinkEntity(mover, true);
    EXPECT_EQ((std::vector<edict_t *>{a}), Touched());
}

} // namespace

namespace
{

// A teleporter straddling the root's split sends the mover to a trigger deep in
// the upper half; the walk follows the mover's box as it is after each touch.
TEST_F(EntityLinkTest, TheWalkFollowsTheMoverAfterEachTouch)
{
    edict_t *teleporter = Trigger(V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    edict_t *destination = Trigger(V(300, 100, 64), V(-8, -8, -8), V(8, 8, 8));
    ASSERT_TRUE(InList(teleporter, &area_nodes[0].trigger_edicts));
    ASSERT_FALSE(InList(destination, &area_nodes[0].trigger_edicts));
    edict_t *mover = Mover(V(0, 0, 64));

    edict_t *late = nullptr;
    on_touch = [&](edict_t *self, edict_t *other) {
        if (self != teleporter) return;
        EntVec(other, FIELD_ORIGIN) = V(300, 100, 64);
        SV_LinkEntity(other, false);
        // a trigger linked by the touch, at the mover's new place
        late = Trigger(V(300, 100, 64), V(-4, -4, -4), V(4, 4, 4));
    };
    SV_LinkEntity(mover, true);
    EXPECT_EQ((std::vector<edict_t *>{teleporter, destination, late}), Touched());

    // A touch that frees a trigger further down the walk: it is not fired.
    touches.clear();
    EntVec(mover, FIELD_ORIGIN) = V(0, 0, 64);
    SV_LinkEntity(mover, false);
    on_touch = [&](edict_t *self, edict_t *other) {
        if (self != teleporter) return;
        EntVec(other, FIELD_ORIGIN) = V(300, 100, 64);
        SV_LinkEntity(other, false);
        ED_Free(destination);
    };
    SV_LinkEntity(mover, true);
    EXPECT_EQ((std::vector<edict_t *>{teleporter, late}), Touched());
}

} // namespace

namespace
{

// A world whose root is a chain of 60 nodes on the plane x = 0, each with the
// next one on both sides: a box across the plane has 2^60 ways down.
class SharedSubtreeLinkTest : public LevelTest
{
  protected:
    void StartChain(int32_t bottom_contents)
    {
        MapLumps map = MapLumps::Split(
            CompileOrFail(LevelBuilder().Room({-64, -64, 0}, {64, 64, 64}, 8).Build()));
        int32_t plane = map.Count(LUMP_PLANES);
        map.Append(LUMP_PLANES, Map_WritePlane, map_plane_t{{1, 0, 0}, 0, PLANE_X});
        map.lump[LUMP_NODES].clear();
        for (int i = 0; i < 60; i++) {
            int16_t next = int16_t(i < 59 ? i + 1 : -2); // the last one leads to leaf 1
            map.Append(LUMP_NODES, Map_WriteNode, map_node_t{plane, {next, next}, {}, {}, 0, 0});
        }
        map.Edit<map_leaf_t>(LUMP_LEAFS, 1, Map_ReadLeaf, Map_WriteLeaf,
                             [&](map_leaf_t &l) { l.contents = bottom_contents; });
        StartLevel(map.Join());
    }
    edict_t *LinkedBox()
    {
        edict_t *e = Spawn(SOLID_BBOX, V(0, 0, 32), V(-8, -8, -8), V(8, 8, 8));
        ED_Float(e, FIELD_MODEL_INDEX) = 1;
        SV_LinkEntity(e, false);
        return e;
    }
};

// The list fills with the one leaf met over and over, and the walk ends there.
TEST_F(SharedSubtreeLinkTest, LeafCollectionEndsOnceTheListIsFull)
{
    StartChain(CONTENTS_EMPTY);
    edict_t *e = LinkedBox();
    ASSERT_EQ(e->num_leafs, MAX_ENTITY_LEAFS);
    for (int i = 0; i < e->num_leafs; i++)
        EXPECT_EQ(e->leafnums[i], 0);
}

// Only solid below: nothing is recorded, and the walk ends after a bounded
// number of visits.
TEST_F(SharedSubtreeLinkTest, LeafCollectionEndsWhenNothingIsRecorded)
{
    StartChain(CONTENTS_SOLID);
    EXPECT_EQ(LinkedBox()->num_leafs, 0);
}

} // namespace
