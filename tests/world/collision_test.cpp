// Point contents, hull traces against walls and entities, the choice of hull,
// and the fatal faults of the collision code.
#include <tuple>
#include <cmath>

#include "progs/level_state.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "world_fixture.h"

namespace
{

const vec3 POINT = V(0, 0, 0);
const vec3 PLAYER_MINS = V(-16, -16, -24), PLAYER_MAXS = V(16, 16, 32);

// Open space x -256..256, y -256..256, z 0..128 with a wall x 64..96 across it
// and a water pool at the far end; one door brush.
LevelDescription WallRoom()
{
    return LevelBuilder()
        .Room({-256, -256, 0}, {256, 256, 128}, 16)
        .Box(CONTENTS_SOLID, {64, -256, 0}, {96, 256, 128})
        .Box(CONTENTS_WATER, {-256, -256, 0}, {-192, 256, 32})
        .Brush({{"classname", "func_door"}},
               {Level_MakeBox(CONTENTS_SOLID, {-100, 0, 0}, {-90, 64, 96})})
        .Build();
}

class CollisionTest : public LevelTest
{
  protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        StartLevel(CompileOrFail(WallRoom()));
    }
    trace_result_t Trace(const vec3 &a, const vec3 &b, const vec3 &mins = POINT,
                         const vec3 &maxs = POINT, int type = MOVE_NORMAL, edict_t *pass = nullptr)
    {
        return SV_TraceBox(a, mins, maxs, b, type, pass);
    }
};

TEST_F(CollisionTest, PointContents)
{
    EXPECT_EQ(CONTENTS_EMPTY, SV_WorldContents(V(0, 0, 64)));
    EXPECT_EQ(CONTENTS_SOLID, SV_WorldContents(V(80, 0, 64)));
    EXPECT_EQ(CONTENTS_WATER, SV_WorldContents(V(-200, 0, 16)));
    EXPECT_EQ(CONTENTS_SOLID, SV_WorldContents(V(0, 0, -8)));
    // A point on a plane belongs to its front: the wall's far face is open.
    EXPECT_EQ(CONTENTS_EMPTY, SV_WorldContents(V(96, 0, 64)));
    EXPECT_EQ(CONTENTS_SOLID, SV_WorldContents(V(64, 0, 64)));
    // Hull 1 is solid where a player box would overlap the wall.
    EXPECT_EQ(CONTENTS_SOLID, SV_HullPointContents(&world->hulls[1], 0, V(50, 0, 64)));
    EXPECT_EQ(CONTENTS_EMPTY, SV_HullPointContents(&world->hulls[1], 0, V(47, 0, 64)));
}

TEST_F(CollisionTest, SegmentThroughAWallStopsAnEpsilonInFront)
{
    trace_result_t t = Trace(V(0, 0, 64), V(200, 0, 64));
    EXPECT_LT(t.fraction, 1);
    EXPECT_NEAR(64 - DIST_EPSILON, t.end_pos[0], 1e-3);
    EXPECT_EQ(-1, t.plane_normal[0]); // facing the mover
    EXPECT_EQ(-64, t.plane_dist);
    EXPECT_EQ(sv.edicts, t.ent);
    EXPECT_FALSE(t.start_solid);
    EXPECT_FALSE(t.all_solid);
    EXPECT_TRUE(t.in_open);

    // The player box stops with its face an epsilon in front of the wall.
    t = Trace(V(0, 0, 64), V(200, 0, 64), PLAYER_MINS, PLAYER_MAXS);
    EXPECT_NEAR(48 - DIST_EPSILON, t.end_pos[0], 1e-3);

    // From 0.01 in front the move cannot start at all.
    t = Trace(V(64 - 0.01f, 0, 64), V(200, 0, 64));
    EXPECT_EQ(0, t.fraction);
    EXPECT_FLOAT_EQ(64 - 0.01f, t.end_pos[0]);

    // A diagonal approach is measured along the normal too.
    t = Trace(V(0, 0, 64), V(200, 100, 64));
    EXPECT_NEAR(64 - DIST_EPSILON, t.end_pos[0], 1e-3);
    EXPECT_NEAR(t.end_pos[0] / 2, t.end_pos[1], 1e-3);
}

TEST_F(CollisionTest, StartsInSolid)
{
    trace_result_t out = Trace(V(80, 0, 64), V(0, 0, 64));
    EXPECT_TRUE(out.start_solid);
    EXPECT_FALSE(out.all_solid);
    EXPECT_EQ(1, out.fraction);

    trace_result_t inside = Trace(V(70, 0, 64), V(90, 0, 64));
    EXPECT_TRUE(inside.start_solid);
    EXPECT_TRUE(inside.all_solid);
    EXPECT_EQ(1, inside.fraction);
}

TEST_F(CollisionTest, LiquidsAreOpenButNoted)
{
    trace_result_t t = Trace(V(-150, 0, 16), V(-250, 0, 16));
    EXPECT_EQ(1, t.fraction);
    EXPECT_TRUE(t.in_water);
    EXPECT_TRUE(t.in_open);
}

TEST_F(CollisionTest, HullChosenByTheMoversWidthAgainstBrushModels)
{
    edict_t *door = Spawn(SOLID_BSP, V(0, 0, 0), V(-100, 0, 0), V(-90, 64, 96));
    ED_Float(door, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
    ED_Float(door, FIELD_MODEL_INDEX) = 2;
    model_t *sub = sv.models[2];
    ASSERT_NE(nullptr, sub);
    struct {
        vec3 mins, maxs;
        int hull;
    } cases[] = {{PLAYER_MINS, PLAYER_MAXS, 1},      {V(-1, -1, -1), V(1, 1, 1), 0},
                 {V(-1.4f, 0, 0), V(1.5f, 0, 0), 0}, {V(-1.5f, 0, 0), V(1.5f, 0, 0), 1},
                 {V(-16, -16, 0), V(16, 16, 0), 1},  {V(-20, -20, -24), V(20, 20, 64), 2}};
    for (const auto &c : cases) {
        vec3 offset;
        const clip_hull_t *hull = SV_EntityHull(door, c.mins, c.maxs, offset);
        EXPECT_EQ(&sub->hulls[c.hull], hull) << "width " << c.maxs[0] - c.mins[0];
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(hull->clip_mins[k] - c.mins[k], offset[k]);
    }

    // The door blocks a player crossing it.
    trace_result_t t = Trace(V(-150, 32, 40), V(-50, 32, 40), PLAYER_MINS, PLAYER_MAXS);
    EXPECT_EQ(door, t.ent);
    EXPECT_NEAR(-116 - DIST_EPSILON, t.end_pos[0], 1e-3);
}

TEST_F(CollisionTest, BoxEntitiesAndTheMoveKinds)
{
    edict_t *crate = Spawn(SOLID_BBOX, V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    trace_result_t t = Trace(V(-100, 0, 64), V(50, 0, 64));
    EXPECT_EQ(crate, t.ent);
    EXPECT_NEAR(-8 - DIST_EPSILON, t.end_pos[0], 1e-3);
    EXPECT_TRUE(std::isfinite(t.plane_dist));

    // Only brush entities block a move that ignores monsters; the pass entity never blocks.
    EXPECT_EQ(sv.edicts, Trace(V(-100, 0, 64), V(200, 0, 64), POINT, POINT, MOVE_NO_MONSTERS).ent);
    EXPECT_EQ(sv.edicts,
              Trace(V(-100, 0, 64), V(200, 0, 64), POINT, POINT, MOVE_NORMAL, crate).ent);

    // A missile passes 12 units beside the crate: it hits it only as a monster.
    vec3 a = V(-100, 20, 64), b = V(50, 20, 64);
    EXPECT_EQ(1, Trace(a, b, POINT, POINT, MOVE_MISSILE).fraction);
    ED_Float(crate, FIELD_FLAGS) = FLAG_MONSTER;
    t = Trace(a, b, POINT, POINT, MOVE_MISSILE);
    EXPECT_EQ(crate, t.ent);
    EXPECT_NEAR(-8 - 15 - DIST_EPSILON, t.end_pos[0], 1e-3);
    EXPECT_EQ(1, Trace(a, b).fraction); // a normal move is not widened
}

TEST_F(CollisionTest, OwnersAndPointsDoNotCollide)
{
    edict_t *shooter = Spawn(SOLID_SLIDEBOX, V(0, 0, 64), PLAYER_MINS, PLAYER_MAXS);
    edict_t *rocket = Spawn(SOLID_BBOX, V(-50, 0, 64), POINT, POINT);
    ED_Int(rocket, FIELD_OWNER) = REF_FROM_EDICT(shooter);
    // The rocket's path through its owner is free; the owner walks through its rocket.
    EXPECT_EQ(1, Trace(V(-50, 0, 64), V(50, 0, 64), POINT, POINT, MOVE_NORMAL, rocket).fraction);
    EXPECT_EQ(1, Trace(V(0, 0, 64), V(-100, 0, 64), PLAYER_MINS, PLAYER_MAXS, MOVE_NORMAL, shooter)
                     .fraction);
    EXPECT_EQ(shooter, Trace(V(-50, 0, 64), V(50, 0, 64)).ent);

    // A mover with a size passes through an entity of no size; without a
    // pass entity the same move hits it.
    edict_t *dot = Spawn(SOLID_BBOX, V(-150, 150, 64), POINT, POINT);
    vec3 a = V(-150, 100, 64), b = V(-150, 200, 64);
    EXPECT_EQ(1, Trace(a, b, PLAYER_MINS, PLAYER_MAXS, MOVE_NORMAL, shooter).fraction);
    trace_result_t t = Trace(a, b, PLAYER_MINS, PLAYER_MAXS);
    EXPECT_EQ(dot, t.ent);
    EXPECT_NEAR(150 - 16 - DIST_EPSILON, t.end_pos[1], 1e-3);
}

TEST_F(CollisionTest, AStartInsideAnEntityStaysStartSolid)
{
    Spawn(SOLID_BBOX, V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    edict_t *far = Spawn(SOLID_BBOX, V(40, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    trace_result_t t = Trace(V(0, 0, 64), V(50, 0, 64));
    EXPECT_TRUE(t.start_solid);
    EXPECT_EQ(far, t.ent); // a nearer hit replaces it, keeping start_solid
    EXPECT_NEAR(32 - DIST_EPSILON, t.end_pos[0], 1e-3);
}

TEST_F(CollisionTest, EntityStuck)
{
    edict_t *player = Spawn(SOLID_SLIDEBOX, V(0, 0, 64), PLAYER_MINS, PLAYER_MAXS);
    EXPECT_EQ(nullptr, SV_EntityStuck(player));
    EntVec(player, FIELD_ORIGIN) = V(60, 0, 64); // overlapping the wall
    EXPECT_EQ(sv.edicts, SV_EntityStuck(player));
    EntVec(player, FIELD_ORIGIN) = V(0, 0, 64);
    SV_LinkEntity(player, false);
    Spawn(SOLID_BBOX, V(10, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    EXPECT_EQ(sv.edicts, SV_EntityStuck(player));
}

TEST_F(CollisionTest, FatalFaults)
{
    edict_t *e = Spawn(SOLID_BSP, V(0, 0, 0), V(-1, -1, -1), V(1, 1, 1));
    ED_Float(e, FIELD_MOVE_TYPE) = 0;
    vec3 offset;
    EXPECT_SV_ERROR(SV_EntityHull(e, POINT, POINT, offset), "SOLID_BSP without MOVETYPE_PUSH");
    ED_Float(e, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
    for (float index : {0.0f, 7.0f, 1000.0f, -3.0f}) {
        ED_Float(e, FIELD_MODEL_INDEX) = index;
        EXPECT_SV_ERROR(SV_EntityHull(e, POINT, POINT, offset),
                        "MOVETYPE_PUSH with a non bsp model");
    }
    SV_UnlinkEntity(e);

    // An entity that became a trigger without being linked again.
    edict_t *t = Spawn(SOLID_BBOX, V(0, 0, 64), V(-8, -8, -8), V(8, 8, 8));
    ED_Float(t, FIELD_SOLID) = SOLID_TRIGGER;
    EXPECT_SV_ERROR(Trace(V(-50, 0, 64), V(50, 0, 64)), "Trigger in clipping list");

    clip_hull_t bad = world->hulls[0];
    bad.first_clipnode = 1;
    EXPECT_SV_ERROR(SV_HullPointContents(&bad, 0, V(0, 0, 64)),
                    "SV_HullPointContents: bad node number");
    trace_result_t trace{};
    EXPECT_SV_ERROR(SV_RecursiveHullCheck(&bad, world->num_nodes, 0, 1, POINT, POINT, &trace),
                    "SV_RecursiveHullCheck: bad node number");
}

TEST(HullTest, BackingUpPastTheStartIsReportedAndTheTraceStands)
{
    // Node 1 alone puts the wall at x = 10; the whole hull from node 0 also
    // makes x >= 0 solid, so every backed-up point is still inside.
    plane_t planes[2] = {};
    planes[0].normal[0] = 1;
    planes[1].normal[0] = 1;
    planes[1].dist = 10;
    clip_node_t nodes[2] = {{0, {int16_t(CONTENTS_SOLID), 1}},
                            {1, {int16_t(CONTENTS_SOLID), int16_t(CONTENTS_EMPTY)}}};
    clip_hull_t hull{nodes, planes, 0, 1, {}, {}, false};
    trace_result_t t{};
    t.fraction = 1;
    t.all_solid = 1;
    bool free = true;
    std::string out = CaptureOutput(
        [&] { free = SV_RecursiveHullCheck(&hull, 1, 0, 1, V(1, 0, 0), V(20, 0, 0), &t); });
    EXPECT_EQ("backup past 0\n", out);
    EXPECT_FALSE(free);
    EXPECT_GT(t.fraction, 0);
    EXPECT_LT(t.fraction, 0.1f);
    EXPECT_NEAR(1 + 19 * t.fraction, t.end_pos[0], 1e-4);
}

TEST(HullTest, APointThatIsNotANumberStillEndsTheTrace)
{
    // A game program may pass anything. Solid behind x = 0.
    plane_t plane{};
    plane.normal[0] = 1;
    clip_node_t node = {0, {int16_t(CONTENTS_EMPTY), int16_t(CONTENTS_SOLID)}};
    clip_hull_t hull{&node, &plane, 0, 0, {}, {}, false};
    auto trace = [&](const vec3 &p1, const vec3 &p2, bool *free) {
        trace_result_t t{};
        t.fraction = 1;
        t.all_solid = 1;
        std::string out =
            CaptureOutput([&] { *free = SV_RecursiveHullCheck(&hull, 0, 0, 1, p1, p2, &t); });
        return std::make_pair(t, out);
    };
    // An end that is not a number: the crossing is not a number either and is
    // taken as the start, which lies on the solid side of the plane after it;
    // the back-up from there still ends, past the start.
    bool free = true;
    auto [t, out] = trace(V(1, 0, 0), V(std::nanf(""), 0, 0), &free);
    EXPECT_FALSE(free);
    EXPECT_EQ("backup past 0\n", out);
    EXPECT_EQ(0, t.fraction);
    // A start that is not a number is not in front (t1 >= 0 fails): it is on
    // the solid side, and the rest of the move lies in the open.
    std::tie(t, out) = trace(V(std::nanf(""), 0, 0), V(200, 0, 0), &free);
    EXPECT_TRUE(free);
    EXPECT_EQ("", out);
    EXPECT_EQ(1, t.fraction);
    EXPECT_TRUE(t.start_solid);
    EXPECT_FALSE(t.all_solid);
}

} // namespace
