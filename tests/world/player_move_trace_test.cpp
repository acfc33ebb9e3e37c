// The player box traced against the phys_ents list, the nudge out of solid,
// the touch list and the fatal faults of the collision copy.
#include <cmath>
#include <cstring>
#include <random>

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

// PM_PositionFree as a walk of every entry's hull at the point, each box
// entry's built by PM_BoxHull: the reference for the tests of box entries by
// their planes.
bool FreeByWalk(const vec3 &point)
{
    for (int i = 0; i < player_move.phys_ent_count; i++) {
        const phys_ent_t &entry = player_move.phys_ents[i];
        vec3 mins, maxs, local;
        Vec_Subtract(entry.mins, pm_player_maxs, mins);
        Vec_Subtract(entry.maxs, pm_player_mins, maxs);
        const clip_hull_t *hull = entry.model ? &entry.model->hulls[1] : PM_BoxHull(mins, maxs);
        Vec_Subtract(point, entry.origin, local);
        if (PM_HullPointContents(hull, hull->first_clipnode, local) == CONTENTS_SOLID) return false;
    }
    return true;
}

// The nudge tests its 27 positions with PM_FirstFreePosition, which walks each
// entry's hull at all of them at once: around the block's edges and corners,
// and inside and beside two box entities (one overlapping the block), it must
// pick the position a one-by-one walk of every hull would, both with the
// box entries first (the loaded hull's walks stay inside it) and, where that
// is not known, in list order.
TEST_F(PlayerTraceTest, FirstFreePositionAgreesWithTheOneByOneTest)
{
    AddBox(V(-150, 0, 96), V(-16, -16, -24), V(16, 16, 32));
    AddBox(V(-70, 40, 150), V(-16, -16, -24), V(16, 16, 32));
    ASSERT_TRUE(world->hulls[1].walks_stay_inside);
    for (bool boxes_first : {true, false}) {
        world->hulls[1].walks_stay_inside = boxes_first;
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
                    for (int k = 0; k < count; k++) {
                        ASSERT_EQ(PM_PositionFree(points[k]), FreeByWalk(points[k]) ? 1 : 0);
                        if (expected < 0 && FreeByWalk(points[k])) expected = k;
                    }
                    SCOPED_TRACE(testing::Message() << x << " " << y << " " << z);
                    ASSERT_EQ(PM_FirstFreePosition(points, count), expected);
                    (expected < 0 ? blocked : expected == 0 ? free_at_once : nudged)++;
                }
        // The grid reaches all three outcomes.
        EXPECT_GT(blocked, 0);
        EXPECT_GT(nudged, 0);
        EXPECT_GT(free_at_once, 0);
    }
}

// Box sizes and positions that are not finite: the bounds of the positions
// decide nothing there (an infinite coordinate against an infinite face is
// not a number), so each position is tested as the one-by-one walk tests it.
// The box is the only entry: the world is solid at an infinite position.
TEST_F(PlayerTraceTest, FirstFreePositionWithBoxesThatAreNotFinite)
{
    const struct {
        vec3 mins, maxs;
    } boxes[] = {
        {V(-16, -16, -24), V(INFINITY, 16, 32)},
        {V(-INFINITY, -16, -24), V(16, 16, 32)},
        {V(-16, -16, -24), V(16, NAN, 32)},
    };
    int nudged = 0;
    for (const auto &box : boxes)
        for (float x : {INFINITY, -INFINITY, 300.f}) {
            player_move.phys_ent_count = 0;
            AddBox(V(300, 0, 96), box.mins, box.maxs);
            vec3 points[9];
            int count = 0, expected = -1;
            for (float dz : {0.f, -0.125f, 0.125f})
                for (float y : {0.f, 8.f, 400.f})
                    points[count++] = V(x, y, 96 + dz);
            for (int k = 0; k < count && expected < 0; k++)
                if (FreeByWalk(points[k])) expected = k;
            SCOPED_TRACE(testing::Message() << "x " << x << " maxs.x " << box.maxs[0]);
            EXPECT_EQ(PM_FirstFreePosition(points, count), expected);
            nudged += expected > 0;
        }
    EXPECT_GT(nudged, 0); // some of the first positions are inside a box
}

// Equal, or both not a number.
bool SameFloat(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// PM_TraceBox as a walk of every entry's hull, each box entry's built by
// PM_BoxHull: the reference for its short cuts past and through boxes.
player_trace_t WalkEveryEntry(const vec3 &start, const vec3 &end)
{
    player_trace_t total{};
    total.fraction = 1;
    total.ent = -1;
    total.end_pos = end;
    for (int i = 0; i < player_move.phys_ent_count; i++) {
        const phys_ent_t &entry = player_move.phys_ents[i];
        vec3 mins, maxs, a, b;
        Vec_Subtract(entry.mins, pm_player_maxs, mins);
        Vec_Subtract(entry.maxs, pm_player_mins, maxs);
        const clip_hull_t *hull = entry.model ? &entry.model->hulls[1] : PM_BoxHull(mins, maxs);
        Vec_Subtract(start, entry.origin, a);
        Vec_Subtract(end, entry.origin, b);
        player_trace_t trace{};
        trace.fraction = 1;
        trace.all_solid = 1;
        trace.end_pos = b;
        PM_RecursiveHullCheck(hull, hull->first_clipnode, 0, 1, a, b, &trace);
        if (trace.all_solid) trace.start_solid = 1;
        if (trace.start_solid) trace.fraction = 0;
        if (trace.fraction < total.fraction) {
            Vec_Add(trace.end_pos, entry.origin, trace.end_pos);
            total = trace;
            total.ent = i;
        }
    }
    return total;
}

// Segments inside, beside, across and just beyond box entries (on and next
// to their faces, far out, not numbers): PM_TraceBox, which passes over boxes
// that a segment lies beyond and does not walk those it lies inside, gives
// every field as the walk of every entry does.
TEST_F(PlayerTraceTest, TraceBoxAgreesWithAWalkOfEveryEntry)
{
    AddBox(V(-150, 0, 96), V(-16, -16, -24), V(16, 16, 32));     // the player's own box size
    AddBox(V(-150, 8, 100), V(-16, -16, -24), V(16, 16, 32));    // overlapping the first
    AddBox(V(-70, 40, 150), V(-8, -8, 0), V(8, 8, 20));          // overlapping the block
    AddBox(V(3000, -2000, 96), V(-16, -16, -24), V(16, 16, 32)); // far away
    // Sizes that are not finite, on one axis each: the walk decides these.
    AddBox(V(-150, 0, 96), V(-16, -16, -24), V(NAN, 16, 32));
    AddBox(V(-150, 0, 96), V(-16, NAN, -24), V(16, 16, 32));
    AddBox(V(-150, 0, 96), V(-16, -16, -24), V(16, 16, INFINITY));
    AddBox(V(-150, 0, 96), V(-INFINITY, -16, -24), V(16, 16, 32));
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> around(-60, 60), step(-40, 40);
    std::uniform_int_distribution<int> pick(0, 5);
    // Coordinates on, just inside and just outside the expanded faces of the
    // first box (x from -182 to -118, y from -32 to 32, z from 56 to 152).
    const float faces[] = {-182, -118, -32, 32, 56, 152};
    int hits = 0, inside = 0, misses = 0;
    for (int n = 0; n < 20000; n++) {
        vec3 a = V(-150 + around(rng), around(rng), 100 + around(rng));
        vec3 b = V(a[0] + step(rng), a[1] + step(rng), a[2] + step(rng));
        if (n % 3 == 0) { // ends on a face, or a hair off it
            const int axis = pick(rng) / 2;
            const float face = faces[pick(rng) / 2 * 2 + axis % 2];
            const float off[] = {0.f, 1e-3f, -1e-3f, 0.0625f, -0.0625f, 0.07f};
            a[axis] = face + off[pick(rng)];
            b[axis] = n % 2 ? a[axis] : face + off[pick(rng)];
        }
        SCOPED_TRACE(testing::Message() << n);
        const player_trace_t got = PM_TraceBox(a, b), want = WalkEveryEntry(a, b);
        ASSERT_EQ(got.ent, want.ent);
        ASSERT_PRED2(SameFloat, got.fraction, want.fraction);
        ASSERT_EQ(got.all_solid, want.all_solid);
        ASSERT_EQ(got.start_solid, want.start_solid);
        ASSERT_EQ(got.in_open, want.in_open);
        ASSERT_EQ(got.in_water, want.in_water);
        ASSERT_PRED2(SameFloat, got.plane_dist, want.plane_dist); // a NaN box gives a NaN plane
        for (int k = 0; k < 3; k++) {
            ASSERT_PRED2(SameFloat, got.end_pos[k], want.end_pos[k]);
            ASSERT_PRED2(SameFloat, got.plane_normal[k], want.plane_normal[k]);
        }
        (got.ent > 0 && got.start_solid ? inside : got.ent > 0 ? hits : misses)++;
    }
    // The segments reach every kind of outcome against the boxes.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(hits, 1000);
    EXPECT_GT(misses, 1000);
    // Ends that are not numbers or are infinite are walked as before.
    const float odd[] = {NAN, INFINITY, -INFINITY};
    for (float v : odd)
        for (int axis = 0; axis < 3; axis++) {
            vec3 a = V(-150, 0, 100), b = V(-140, 4, 96);
            b[axis] = v;
            const player_trace_t got = PM_TraceBox(a, b), want = WalkEveryEntry(a, b);
            EXPECT_EQ(got.ent, want.ent);
            EXPECT_EQ(got.start_solid, want.start_solid);
            EXPECT_EQ(memcmp(&got.fraction, &want.fraction, sizeof(float)), 0);
        }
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
    clip_hull_t hull{&node, &plane, 0, 0, vec3{}, vec3{}, false};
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

// A walk only forward through the hull's own nodes can meet no bad node.
TEST_F(PlayerTraceFaultTest, WalksStayInsideOnlyWhenEveryChildLiesAheadInTheHull)
{
    clip_node_t nodes[3] = {
        {0, {1, 2}}, {0, {CONTENTS_EMPTY, 2}}, {0, {CONTENTS_SOLID, CONTENTS_EMPTY}}};
    clip_hull_t forward{nodes, &plane, 0, 2, vec3{}, vec3{}, false};
    EXPECT_TRUE(Hull_WalksStayInside(&forward));
    clip_hull_t from_second = forward;
    from_second.first_clipnode = 1; // node 0 lies outside, and is not walked
    EXPECT_TRUE(Hull_WalksStayInside(&from_second));
    clip_hull_t leaf_only = forward;
    leaf_only.first_clipnode = CONTENTS_SOLID;
    EXPECT_TRUE(Hull_WalksStayInside(&leaf_only));
    EXPECT_FALSE(Hull_WalksStayInside(&hull)); // child 5 past the last node

    clip_node_t back[2] = {{0, {1, CONTENTS_EMPTY}}, {0, {0, CONTENTS_SOLID}}};
    clip_hull_t loop{back, &plane, 0, 1, vec3{}, vec3{}, false};
    EXPECT_FALSE(Hull_WalksStayInside(&loop));
    clip_hull_t below = forward;
    below.first_clipnode = 3; // past the last node
    EXPECT_FALSE(Hull_WalksStayInside(&below));
    EXPECT_TRUE(PM_BoxHull(V(-1, -1, -1), V(1, 1, 1))->walks_stay_inside);
}

// A model entry whose walk meets a bad node comes before a box entry that is
// solid at every position: as in PM_PositionFree's order, the program stops,
// both when the first position meets the bad node and when only a later one
// does (the first is behind the plane, where the hull is open).
TEST_F(PlayerTraceFaultTest, ABadNodeBeforeASolidBoxStillStopsTheNudge)
{
    plane.type = PLANE_X;
    plane.normal = V(1, 0, 0);
    model_t model{};
    model.hulls[1] = hull;
    ASSERT_FALSE(model.hulls[1].walks_stay_inside);
    player_move.phys_ent_count = 1;
    player_move.phys_ents[0] = phys_ent_t{};
    player_move.phys_ents[0].model = &model;
    AddBox(V(0, 0, 0), V(-40, -40, -40), V(40, 40, 40));
    const vec3 first_bad[] = {V(1, 0, 0), V(2, 0, 0)};
    EXPECT_SYS_ERROR(PM_FirstFreePosition(first_bad, 2), "PM_HullPointContents: bad node number");
    const vec3 later_bad[] = {V(-1, 0, 0), V(1, 0, 0)};
    EXPECT_SYS_ERROR(PM_FirstFreePosition(later_bad, 2), "PM_HullPointContents: bad node number");
    // Where the only bad walks are of positions already decided, the box decides.
    const vec3 all_behind[] = {V(-1, 0, 0), V(-2, 0, 0)};
    EXPECT_EQ(PM_FirstFreePosition(all_behind, 2), -1);
}

// A distance from the plane that is not a number fails t1 >= 0, so the walk
// takes the back side first: here solid for the empty piece up to the
// crossing (clamped to the start), then the open front side for the rest. The
// trace starts in solid and is not blocked. The world's trace is the same walk.
TEST_F(PlayerTraceFaultTest, ANaNDistanceTakesTheBackSide)
{
    plane.type = PLANE_X;
    plane.normal = V(1, 0, 0);
    node.children[0] = CONTENTS_EMPTY;
    node.children[1] = CONTENTS_SOLID;
    const struct {
        const char *what;
        float dist;
        vec3 p1, p2;
    } cases[] = {
        {"start not a number", 0, V(NAN, 0, 0), V(5, 0, 0)},
        {"plane not a number", NAN, V(-5, 0, 0), V(5, 0, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        plane.dist = c.dist;
        player_trace_t trace{};
        trace.fraction = 1;
        trace.all_solid = 1;
        EXPECT_TRUE(PM_RecursiveHullCheck(&hull, 0, 0, 1, c.p1, c.p2, &trace));
        EXPECT_EQ(trace.fraction, 1);
        EXPECT_TRUE(trace.start_solid);
        EXPECT_FALSE(trace.all_solid);
        EXPECT_TRUE(trace.in_open);
        EXPECT_EQ(trace.plane_normal[0], 0);
    }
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
