// Sliding moves and their steps: clipping, the speed limit, shoves and touches.
#include <cmath>
#include <limits>

#include "physics_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"

namespace
{

// The expected values follow out = in - normal * dot(in, normal) * overbounce. On the slope the
// dot product is -80, so x gains 48 and z goes from -100 to -36. In the bounce, -200 * 1.5 takes z
// from -200 to 100. Bit 1 reports a plane facing up and bit 2 an upright one; a ceiling sets
// neither.
TEST(ClipVelocity, RemovesTheIntoPlanePartAndReportsFloorsAndWalls)
{
    struct case_t {
        vec3 in, normal;
        float overbounce;
        vec3 out;
        int blocked;
    } cases[] = {
        {V(100, 0, -100), V(0, 0, 1), 1, V(100, 0, 0), 1},         // floor
        {V(100, 50, 0), V(-1, 0, 0), 1, V(0, 50, 0), 2},           // wall
        {V(0, 0, 100), V(0, 0, -1), 1, V(0, 0, 0), 0},             // ceiling
        {V(0, 0, -100), V(0.6f, 0, 0.8f), 1, V(48, 0, -36), 1},    // slope
        {V(0, 0, -200), V(0, 0, 1), 1.5f, V(0, 0, 100), 1},        // bounce
        {V(0.05f, 10, -5), V(0, 0, 1), 1, V(0, 10, 0), 1},         // tiny parts stop
        {V(0.1f, -0.1f, -5), V(0, 0, 1), 1, V(0.1f, -0.1f, 0), 1}, // +-0.1 itself stays
    };
    for (const case_t &c : cases) {
        vec3 out;
        EXPECT_EQ(SV_ClipVelocity(c.in, c.normal, out, c.overbounce), c.blocked);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(out[i], c.out[i], 1e-4) << i;
    }
}

class FlyMoveTest : public PhysicsTest
{
  protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        StartRoom(); // open -256..256 x/y, 0..256 z
        // The same length as the 0.1 passed to SV_FlyMove in the tests below.
        host_frame_time = 0.1;
    }
};

TEST_F(FlyMoveTest, VelocityIsClampedPerAxis)
{
    // The limit holds for each axis alone: the second vector is about 2828 long and still passes
    // unchanged.
    struct case_t {
        vec3 in, out;
    } cases[] = {
        {V(3000, -3000, 100), V(2000, -2000, 100)},
        {V(2000, 2000, 0), V(2000, 2000, 0)}, // longer than 2000 along the diagonal: kept
    };
    edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_NOT, V(0, 0, 100));
    for (const case_t &c : cases) {
        EntVec(e, FIELD_VELOCITY) = c.in;
        SV_ClampVelocity(e);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[i], c.out[i]);
    }
}

// Only the bad component becomes 0 and its neighbours keep their values. Infinity is reported with
// the same NaN message.
TEST_F(FlyMoveTest, NanAndInfiniteComponentsAreReportedAndReset)
{
    edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_NOT, V(0, 0, 100));
    EntVec(e, FIELD_VELOCITY) = V(std::numeric_limits<float>::quiet_NaN(), 5, 0);
    EntVec(e, FIELD_ORIGIN) = V(1, std::numeric_limits<float>::infinity(), 2);
    std::string out = CaptureOutput([&] { SV_ClampVelocity(e); });
    EXPECT_EQ(out, "Got a NaN velocity on test_entity\nGot a NaN origin on test_entity\n");
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[0], 0);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[1], 5);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[1], 0);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[2], 2);

    // Negative infinity is reset to 0 rather than clamped to -2000.
    EntVec(e, FIELD_VELOCITY) = V(0, 0, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(CaptureOutput([&] { SV_ClampVelocity(e); }), "Got a NaN velocity on test_entity\n");
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], 0);
}

TEST_F(FlyMoveTest, SlidesAlongAWallAndReportsTheStep)
{
    // The move wants 10 units on x but the wall is 6 away. The time left is spent sliding, so y
    // still gets its full 10 units.
    edict_t *e = Spawn(MOVETYPE_STEP, SOLID_BBOX, V(250, 0, 100));
    EntVec(e, FIELD_VELOCITY) = V(100, 100, 0);
    trace_result_t step{};
    EXPECT_EQ(SV_FlyMove(e, 0.1f, &step), 2);
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[0], 256 - DIST_EPSILON, 1e-3);
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[1], 10, 0.05);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[0], 0);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[1], 100);
    // The step result describes the wall that was hit: its normal points back into the room and
    // its entity is the world.
    EXPECT_FLOAT_EQ(step.plane_normal[0], -1);
    EXPECT_EQ(step.ent, sv.edicts);
    // A wall is no ground, so no flag is set.
    EXPECT_FALSE(ED_Float(e, FIELD_FLAGS));
}

TEST_F(FlyMoveTest, LandingOnTheWorldSetsGround)
{
    // The floor is met halfway through the 10-unit fall. The slide then uses the other half, so x
    // still reaches 10.
    edict_t *e = Spawn(MOVETYPE_STEP, SOLID_BBOX, V(0, 0, 5));
    EntVec(e, FIELD_VELOCITY) = V(100, 0, -100);
    EXPECT_EQ(SV_FlyMove(e, 0.1f, nullptr), 1);
    EXPECT_EQ(PR_FloatToInt(ED_Float(e, FIELD_FLAGS)), FLAG_ONGROUND);
    EXPECT_EQ(ED_Int(e, FIELD_GROUND_ENTITY), REF_FROM_EDICT(sv.edicts));
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[0], 10, 0.05);
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[2], DIST_EPSILON, 1e-3);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], 0);
}

TEST_F(FlyMoveTest, CornersStopDeadSlideAlongTheCreaseOrTrap)
{
    // A trace stops DIST_EPSILON short of a surface, so this is where a move into the corner ends,
    // and an entity placed here is already against both walls.
    const float in_corner = 256 - DIST_EPSILON;
    // Running into the second wall after sliding along the first turns the
    // velocity against its start: the move stops dead.
    edict_t *e = Spawn(MOVETYPE_STEP, SOLID_BBOX, V(250, 252, 100));
    // The y wall is 4 units away and the x wall 6, so the slide meets y first and runs along it
    // into x. Both set the same bit, hence 2.
    EntVec(e, FIELD_VELOCITY) = V(100, 100, 0);
    EXPECT_EQ(SV_FlyMove(e, 0.1f, nullptr), 2);
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[0], in_corner, 1e-3);
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[1], in_corner, 1e-3);
    EXPECT_FLOAT_EQ(Vec_Length(EntVec(e, FIELD_VELOCITY)), 0);

    // Pressed into both walls at once, only the crease between them is free.
    edict_t *c = Spawn(MOVETYPE_STEP, SOLID_BBOX, V(in_corner, in_corner, 100));
    // The crease of two upright walls is vertical, so only the z speed of 50 survives, and 0.1
    // seconds of it lifts the entity from 100 to 105.
    EntVec(c, FIELD_VELOCITY) = V(100, 100, 50);
    EXPECT_EQ(SV_FlyMove(c, 0.1f, nullptr), 2);
    EXPECT_FLOAT_EQ(EntVec(c, FIELD_VELOCITY)[0], 0);
    EXPECT_FLOAT_EQ(EntVec(c, FIELD_VELOCITY)[1], 0);
    EXPECT_FLOAT_EQ(EntVec(c, FIELD_VELOCITY)[2], 50);
    EXPECT_NEAR(EntVec(c, FIELD_ORIGIN)[2], 105, 0.05);

    // Pressed into two walls and the floor: no way out at all.
    edict_t *f = Spawn(MOVETYPE_STEP, SOLID_BBOX, V(in_corner, in_corner, DIST_EPSILON));
    EntVec(f, FIELD_VELOCITY) = V(100, 100, -100);
    // 7 is the floor bit 1, the wall bit 2 and a further 4, which the two-wall moves above do not
    // return.
    EXPECT_EQ(SV_FlyMove(f, 0.1f, nullptr), 7);
    EXPECT_FLOAT_EQ(Vec_Length(EntVec(f, FIELD_VELOCITY)), 0);
}

TEST_F(FlyMoveTest, StartingInsideSolidStopsWithAllBits)
{
    // The origin lies below the floor at z 0, so the move begins in solid and has no plane to
    // slide along.
    edict_t *e = Spawn(MOVETYPE_STEP, SOLID_BBOX, V(0, 0, -8));
    EntVec(e, FIELD_VELOCITY) = V(100, 0, 0);
    // Floor and wall bits together, without the 4 of the three-plane case.
    EXPECT_EQ(SV_FlyMove(e, 0.1f, nullptr), 3);
    EXPECT_FLOAT_EQ(Vec_Length(EntVec(e, FIELD_VELOCITY)), 0);
}

TEST_F(FlyMoveTest, TouchPairRunsBothSidesExceptNonSolidAndRestoresSelfAndOther)
{
    edict_t *a = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, 0, 100));
    edict_t *b = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, 0, 100));
    ED_Int(a, FIELD_TOUCH) = touch_fn;
    ED_Int(b, FIELD_TOUCH) = touch_fn;
    // Marker values: the touch functions run with self and other changed, and the caller's own
    // values have to be back afterwards.
    pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(EDICT_NUM(3));
    pr_globals[GLOBAL_OTHER].i = REF_FROM_EDICT(EDICT_NUM(4));

    SV_TouchPair(a, b);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].self, a);
    EXPECT_EQ(calls[0].other, b);
    EXPECT_FLOAT_EQ(calls[0].time, float(sv.time));
    EXPECT_EQ(calls[1].self, b);
    EXPECT_EQ(calls[1].other, a);
    EXPECT_EQ(pr_globals[GLOBAL_SELF].i, REF_FROM_EDICT(EDICT_NUM(3)));
    EXPECT_EQ(pr_globals[GLOBAL_OTHER].i, REF_FROM_EDICT(EDICT_NUM(4)));

    calls.clear();
    // A non-solid entity does not run its own touch function, but its partner still does, with the
    // roles unchanged.
    ED_Float(a, FIELD_SOLID) = SOLID_NOT;
    SV_TouchPair(a, b);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].self, b);

    // The program's time is the level time afterwards even when nothing ran.
    calls.clear();
    ED_Int(b, FIELD_TOUCH) = 0;
    // Set 5 seconds off on purpose, so that a time left unwritten would show.
    pr_globals[GLOBAL_TIME].f = float(sv.time) + 5;
    SV_TouchPair(a, b);
    EXPECT_TRUE(calls.empty());
    EXPECT_FLOAT_EQ(pr_globals[GLOBAL_TIME].f, float(sv.time));
}

// The touch function belongs to the crate, so other is the mover, and the callback frees it in the
// middle of its own move. The move would cover 100 units and the crate's near face is at x 42.
// SV_FlyMove has to notice the free after the touch and stop using the entity.
TEST_F(FlyMoveTest, MoverFreedByATouchStopsMoving)
{
    edict_t *crate = Spawn(MOVETYPE_NONE, SOLID_BBOX, V(50, 0, 100), V(-8, -8, -8), V(8, 8, 8));
    ED_Int(crate, FIELD_TOUCH) = touch_fn;
    on_touch = [](edict_t *, edict_t *other) { ED_Free(other); };
    edict_t *e = Spawn(MOVETYPE_STEP, SOLID_BBOX, V(0, 0, 100));
    EntVec(e, FIELD_VELOCITY) = V(1000, 0, 0);
    SV_FlyMove(e, 0.1f, nullptr);
    EXPECT_TRUE(e->free);
    EXPECT_EQ(calls.size(), 1u); // no further bump after the free
}

// The path at y 20 passes 4 units outside the monster's box, which ends at y 16, so an ordinary
// toss misses it. The path at y 100 runs through the crate, which spans 92 to 108, yet a trigger
// or non-solid mover passes through.
TEST_F(FlyMoveTest, ShoveTraceKindFollowsMoveTypeAndSolid)
{
    // A monster box beside the path: only a missile's widened test hits it.
    edict_t *monster =
        Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, V(100, 0, 100), V(-16, -16, -24), V(16, 16, 32));
    ED_Float(monster, FIELD_FLAGS) = FLAG_MONSTER;
    edict_t *crate = Spawn(MOVETYPE_NONE, SOLID_BBOX, V(100, 100, 100), V(-8, -8, -8), V(8, 8, 8));
    struct case_t {
        int move_type, solid;
        vec3 start;
        edict_t *hit;
    } cases[] = {
        {MOVETYPE_FLYMISSILE, SOLID_BBOX, V(0, 20, 100), monster},
        {MOVETYPE_TOSS, SOLID_BBOX, V(0, 20, 100), nullptr},
        {MOVETYPE_TOSS, SOLID_BBOX, V(0, 100, 100), crate},
        {MOVETYPE_TOSS, SOLID_TRIGGER, V(0, 100, 100), nullptr},
        {MOVETYPE_TOSS, SOLID_NOT, V(0, 100, 100), nullptr},
    };
    for (const case_t &c : cases) {
        edict_t *e = Spawn(c.move_type, c.solid, c.start);
        trace_result_t t = SV_ShoveEntity(e, V(200, 0, 0));
        EXPECT_EQ(t.ent, c.hit) << c.move_type << " " << c.solid;
        // The entity is left where the trace ended, whether or not something was hit.
        EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[0], t.end_pos[0]);
        // The rows share paths, so an entity left behind could get in the way of a later one.
        ED_Free(e);
    }
}

} // namespace
