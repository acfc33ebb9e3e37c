// The player box traced against the phys_ents list, the nudge out of solid,
// the touch list and the fatal faults of the collision copy.
#include <cmath>

#include "player_move_fixture.h"
#include "world/hull_check.h"

namespace
{

constexpr float EPS = 1e-3f;

class PlayerTraceTest : public PlayerMoveTest
{
  protected:
    void SetUp() override
    {
        PlayerMoveTest::SetUp();
        // A solid block floating in the room, its top corner at x -64, z 128.
        LoadLevel(PM_Room().Box(CONTENTS_SOLID, {-64, -64, 64}, {64, 64, 128}).Build());
    }
};

TEST_F(PlayerTraceTest, TraceAgainstTheWorldAndABoxEntity)
{
    // The world first: hull 1 puts the block's face 16 units out.
    player_trace_t t = PM_TraceBox(V(-200, 0, 96), V(0, 0, 96));
    EXPECT_EQ(t.ent, 0);
    EXPECT_NEAR(t.end_pos[0], -80 - DIST_EPSILON, EPS);
    EXPECT_EQ(t.plane_normal[0], -1);
    EXPECT_FALSE(t.start_solid);

    // A box entity at (-150, 0, 0) with extent +-8: the player box stops 24
    // units short of its centre; the nearer hit wins.
    AddBox(V(-150, 0, 0), V(-8, -8, 0), V(8, 8, 200));
    t = PM_TraceBox(V(-200, 0, 96), V(0, 0, 96));
    EXPECT_EQ(t.ent, 1);
    EXPECT_NEAR(t.end_pos[0], -150 - 24 - DIST_EPSILON, EPS);

    // Nothing hit: fraction 1, ent -1, the end as given.
    t = PM_TraceBox(V(-200, 200, 96), V(-300, 200, 96));
    EXPECT_EQ(t.ent, -1);
    EXPECT_EQ(t.fraction, 1);
    EXPECT_EQ(t.end_pos[0], -300);

    EXPECT_EQ(PM_PositionFree(V(-200, 0, 96)), 1);
    EXPECT_EQ(PM_PositionFree(V(-150, 0, 96)), 0); // inside the entity's box
    EXPECT_EQ(PM_PositionFree(V(-70, 0, 96)), 0);  // the world's hull 1
    EXPECT_EQ(PM_WorldContents(V(-70, 0, 96)), CONTENTS_EMPTY);
    EXPECT_EQ(PM_WorldContents(V(0, 0, 96)), CONTENTS_SOLID);
}

// A trace that starts inside an entity's box counts as a hit at fraction 0;
// one that never leaves the box keeps the end as given, not shifted by the
// entity's origin.
TEST_F(PlayerTraceTest, StartingInSolid)
{
    AddBox(V(-200, 0, 0), V(-8, -8, 0), V(8, 8, 200));
    player_trace_t t = PM_TraceBox(V(-200, 0, 96), V(-201, 0, 96));
    EXPECT_TRUE(t.start_solid);
    EXPECT_TRUE(t.all_solid);
    EXPECT_EQ(t.fraction, 0);
    EXPECT_EQ(t.ent, 1);
    EXPECT_EQ(t.end_pos[0], -201);
    EXPECT_EQ(t.end_pos[2], 96);

    // Leaving solid into the open: start_solid but not all_solid.
    t = PM_TraceBox(V(-200, 0, 96), V(-300, 0, 96));
    EXPECT_TRUE(t.start_solid);
    EXPECT_FALSE(t.all_solid);
    EXPECT_EQ(t.fraction, 0);
}

// Player box overlapping the block's top corner by 1/20 unit on x and on z:
// moving 1/8 down x or up z frees it. z varies slowest, so the free position
// with z unmoved and x - 1/8 comes first.
TEST_F(PlayerTraceTest, NudgeTakesTheFirstFreePositionInOrder)
{
    const vec3 stuck = V(-80 + 0.05f, 0, 152 - 0.05f);
    ASSERT_EQ(PM_PositionFree(stuck), 0);
    Place(stuck);
    Run(0);
    EXPECT_EQ(player_move.origin[0], stuck[0] - 0.125f);
    EXPECT_EQ(player_move.origin[1], stuck[1]);
    EXPECT_EQ(player_move.origin[2], stuck[2]);
}

// Deep inside the block all 27 positions are blocked: the origin stays
// exactly as it came in and the slide move zeroes the velocity.
TEST_F(PlayerTraceTest, AllNudgesBlockedLeavesTheOrigin)
{
    const vec3 inside = V(0.3f, -0.7f, 96.1f);
    Place(inside, V(100, 50, 0));
    Run(100, 320);
    EXPECT_EQ(player_move.origin[0], inside[0]);
    EXPECT_EQ(player_move.origin[1], inside[1]);
    EXPECT_EQ(player_move.origin[2], inside[2]);
    EXPECT_EQ(player_move.velocity[0], 0);
    EXPECT_EQ(player_move.velocity[1], 0);
    EXPECT_EQ(player_move.velocity[2], 0);
}

// The nudge tests its 27 positions with PM_FirstFreePosition, which walks each
// entry's hull at all of them at once: around the block's edges and corners,
// and inside and beside two box entities (one overlapping the block), it must
// pick the position the one-by-one PM_PositionFree test would.
TEST_F(PlayerTraceTest, FirstFreePositionAgreesWithTheOneByOneTest)
{
    AddBox(V(-150, 0, 96), V(-16, -16, -24), V(16, 16, 32));
    AddBox(V(-70, 40, 150), V(-16, -16, -24), V(16, 16, 32));
    const float step = 0.125f;
    int blocked = 0, nudged = 0, free_at_once = 0;
    for (float x = -190; x <= -60; x += 3.0625f)
        for (float z : {70.f, 71.9f, 120.f, 151.95f, 152.f, 152.06f, 180.f})
            for (float y : {0.f, 23.97f, 40.f, 80.03f}) {
                vec3 points[27];
                int count = 0;
                for (float dz : {0.f, -step, step})
                    for (float dx : {0.f, -step, step})
                        for (float dy : {0.f, -step, step})
                            points[count++] = V(x + dx, y + dy, z + dz);
                int expected = -1;
                for (int k = 0; k < count && expected < 0; k++)
                    if (PM_PositionFree(points[k])) expected = k;
                SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
                ASSERT_EQ(PM_FirstFreePosition(points, count), expected);
                (expected < 0 ? blocked : expected == 0 ? free_at_once : nudged)++;
            }
    // The grid reaches all three outcomes.
    EXPECT_GT(blocked, 0);
    EXPECT_GT(nudged, 0);
    EXPECT_GT(free_at_once, 0);
}

// Touches are phys_ents indexes in order with repeats: standing on a box
// entity records it at both ground checks, walking into one records each
// blocking trace; the world is recorded only when a slide is blocked by it.
TEST_F(PlayerTraceTest, TouchList)
{
    AddBox(V(-300, 0, 0), V(-32, -32, 0), V(32, 32, 16));
    Place(V(-300, 0, 16 + PM_STANDING));
    Run(10);
    EXPECT_EQ(pm_on_ground, 1);
    ASSERT_EQ(player_move.touch_count, 2);
    EXPECT_EQ(player_move.touch_index[0], 1);
    EXPECT_EQ(player_move.touch_index[1], 1);

    // Walking at 320 from x 200 towards a box entity whose face is at 240 (48
    // units high, so no stepping over it).
    AddBox(V(264, 0, 0), V(-24, -24, 0), V(24, 24, 48));
    Place(V(200, 0, PM_STANDING), V(320, 0, 0));
    Run(100, 320);
    EXPECT_NEAR(player_move.origin[0], 224 - DIST_EPSILON, EPS);
    ASSERT_EQ(player_move.touch_count, 2); // the down slide and the stepped-up slide
    EXPECT_EQ(player_move.touch_index[0], 2);
    EXPECT_EQ(player_move.touch_index[1], 2);

    // Against a wall of the world, the index 0 is recorded.
    Place(V(-100, 0, 96), V(-400, 0, 0)); // airborne beside the block, moving away
    Run(10);
    EXPECT_EQ(player_move.touch_count, 0);
    Place(V(-81, 0, 96), V(400, 0, 0));
    Run(10);
    ASSERT_GE(player_move.touch_count, 1);
    EXPECT_EQ(player_move.touch_index[0], 0);
}

class PlayerTraceFaultTest : public PlayerMoveTest
{
  protected:
    clip_node_t node{0, {5, CONTENTS_EMPTY}}; // child 5 lies outside the hull
    plane_t plane{};
    clip_hull_t hull{&node, &plane, 0, 0, vec3{}, vec3{}};
};

// The walk of many points at once marks a point that meets a bad node
// instead of stopping, so the caller stops only when it asks about that point.
TEST_F(PlayerTraceFaultTest, BatchWalkMarksPointsThatMeetABadNode)
{
    plane.type = PLANE_X;
    plane.normal = V(1, 0, 0);
    const vec3 points[] = {V(-1, 0, 0), V(1, 0, 0), V(-3, 5, 0), V(0, 0, 0), V(NAN, 0, 0)};
    int32_t contents[5] = {};
    // With the NaN the points are tested one by one; without it, by their bounds.
    for (int count : {5, 4}) {
        Hull_PointContentsBatch(&hull, points, count, contents);
        EXPECT_EQ(contents[0], CONTENTS_EMPTY);
        EXPECT_EQ(contents[1], HULL_BAD_NODE);
        EXPECT_EQ(contents[2], CONTENTS_EMPTY);
        EXPECT_EQ(contents[3], HULL_BAD_NODE); // on the plane counts as in front
    }
    EXPECT_EQ(contents[4], CONTENTS_EMPTY); // NaN fails the test: behind
    const vec3 behind[] = {V(-1, 0, 0), V(-2, 0, 0)};
    Hull_PointContentsBatch(&hull, behind, 2, contents);
    EXPECT_EQ(contents[0], CONTENTS_EMPTY);
    EXPECT_EQ(contents[1], CONTENTS_EMPTY);
}

TEST_F(PlayerTraceFaultTest, BadNodeNumbersStopTheProgram)
{
    plane.type = PLANE_X;
    plane.normal = V(1, 0, 0);
    EXPECT_SYS_ERROR(PM_HullPointContents(&hull, 0, V(1, 0, 0)),
                     "PM_HullPointContents: bad node number");
    player_trace_t trace{};
    EXPECT_SYS_ERROR(PM_RecursiveHullCheck(&hull, 0, 0, 1, V(1, 0, 0), V(2, 0, 0), &trace),
                     "PM_RecursiveHullCheck: bad node number");
    // The box hull is a solid box from mins to maxs.
    const clip_hull_t *box = PM_BoxHull(V(-1, -2, -3), V(1, 2, 3));
    EXPECT_EQ(PM_HullPointContents(box, 0, V(0.9f, 1.9f, 2.9f)), CONTENTS_SOLID);
    EXPECT_EQ(PM_HullPointContents(box, 0, V(0, 0, 3.1f)), CONTENTS_EMPTY);
    EXPECT_EQ(PM_HullPointContents(box, 0, V(-1.1f, 0, 0)), CONTENTS_EMPTY);
}

} // namespace
