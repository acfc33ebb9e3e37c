// The physics frame: frame-time bounds, thinks, dispatch, new missiles and
// the movement variables.
#include "console/cvar.h"
#include "physics_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "sys/clock.h"
#include "sys/error.h"

namespace
{

// Every test begins in the open room with level time, realtime and the last physics run at 1, so
// times such as 1.15 below are absolute level times.
class PhysicsFrameTest : public PhysicsTest
{
  protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        StartRoom();
    }
    // Counts since calls was last cleared. A server frame too short for physics adds nothing, so
    // this tells frames that ran from frames that were skipped.
    int StartFrames() const { return int(CallsOf(calls, "start_frame").size()); }
};

// The steps share one clock, so their order matters: the first 0.02 is left waiting and makes up
// half of the 0.04 that the second step sees.
TEST_F(PhysicsFrameTest, FrameTimeIsBoundedBySvMinticAndSvMaxtic)
{
    struct step_t {
        double dt;
        int start_frames; // after this server frame
        float frame_time; // the program's frame_time after it
    };
    const step_t steps[] = {
        {0.02, 0, 0},     // below sv_mintic: nothing runs
        {0.02, 1, 0.04f}, // the interval carries over
        {0.5, 2, 0.1f},   // capped at sv_maxtic
        {0.03, 3, 0.03f}, // exactly sv_mintic runs
        {0.1, 4, 0.1f},
    };
    for (const step_t &s : steps) {
        Frame(s.dt);
        EXPECT_EQ(StartFrames(), s.start_frames) << "after a frame of " << s.dt;
        EXPECT_FLOAT_EQ(pr_globals[GLOBAL_FRAME_TIME].f, s.frame_time) << s.dt;
    }
    // The last run is set to realtime itself, not to the old time plus the capped step. The 0.4 s
    // cut from the 0.5 step is therefore dropped, which is why the next step sees 0.03.
    EXPECT_DOUBLE_EQ(physics_old_time, realtime);
}

TEST_F(PhysicsFrameTest, StartFrameRunsWithWorldAsSelfAndOtherAtLevelTime)
{
    // A leftover self, here entity 5, shows that the frame sets self to the world and doesn't rely
    // on what the global held before.
    pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(EDICT_NUM(5));
    Frame(0.1);
    ASSERT_EQ(StartFrames(), 1);
    EXPECT_EQ(calls[0].self, sv.edicts);
    EXPECT_EQ(calls[0].other, sv.edicts);
    EXPECT_FLOAT_EQ(calls[0].time, float(sv.time));
}

// A think is due when its time is no later than level time plus frame time, and the program's
// clock then shows the later of think time and level time. In the first case the level time is
// 1.0625 and the think runs at 1.09375; in the last, 0.75 is long past and the think runs at 1.25.
TEST_F(PhysicsFrameTest, ThinkRunsOnlyWhenDueWithinTheFrame)
{
    // Frames of 1/16 s keep every time below exact in float and double.
    constexpr double dt = 0.0625;
    struct case_t {
        double offset; // next_think relative to the level time of the frame
        bool thinks;
        double time_offset; // the program's time during the think
    } cases[] = {
        {0.03125, true, 0.03125},
        {dt, true, dt},        // at the frame's end
        {dt + 0.01, false, 0}, // 0.01 s after it
        {-0.5, true, 0},       // in the past: runs at the level time
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.offset);
        calls.clear();
        // Frame adds dt before physics runs, so offsets count from the time after that addition.
        double level_time = sv.time + dt;
        edict_t *e = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 100));
        ED_Float(e, FIELD_NEXT_THINK) = float(level_time + c.offset);
        ED_Int(e, FIELD_THINK) = think_fn;
        Frame(dt);
        auto thinks = CallsOf(calls, "think");
        ASSERT_EQ(thinks.size(), c.thinks ? 1u : 0u);
        if (c.thinks) {
            EXPECT_EQ(thinks[0].self, e);
            EXPECT_EQ(thinks[0].other, sv.edicts);
            EXPECT_FLOAT_EQ(thinks[0].time, float(level_time + c.time_offset));
            // Cleared when the think runs, so it happens once unless the think function sets a new
            // time.
            EXPECT_EQ(ED_Float(e, FIELD_NEXT_THINK), 0);
        }
        // Without this the entity that was 0.01 s too late would come due in the following case
        // and add a second think there.
        ED_Free(e);
    }
}

// Zero or less means that no think is wanted. It has to be told apart from a positive time in the
// past, which does run, late.
TEST_F(PhysicsFrameTest, NoThinkTimeMeansNoThink)
{
    edict_t *e = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 100));
    ED_Int(e, FIELD_THINK) = think_fn;
    for (float t : {0.0f, -1.0f}) {
        ED_Float(e, FIELD_NEXT_THINK) = t;
        Frame(0.1);
    }
    EXPECT_TRUE(CallsOf(calls, "think").empty());
}

TEST_F(PhysicsFrameTest, ThinkThatRenewsInsideTheFrameRunsAgainAtOnce)
{
    edict_t *e = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 100));
    ED_Int(e, FIELD_THINK) = think_fn;
    ED_Float(e, FIELD_NEXT_THINK) = 1.125f;
    // Renewal counts from the program's time during the think, so each pass moves on by 1/16 s and
    // the repetition ends once the new time lies beyond the frame's end.
    on_think = [](edict_t *self, edict_t *) {
        ED_Float(self, FIELD_NEXT_THINK) = pr_globals[GLOBAL_TIME].f + 0.0625f;
    };
    Frame(0.0625); // level time 1.0625, the frame ends at 1.125
    Frame(0.0625); // 1.125 .. 1.1875
    auto thinks = CallsOf(calls, "think");
    // 1.125 at the first frame's end, then 1.1875 at the second's; 1.25 waits.
    ASSERT_EQ(thinks.size(), 2u);
    EXPECT_FLOAT_EQ(thinks[0].time, 1.125f);
    EXPECT_FLOAT_EQ(thinks[1].time, 1.1875f);
    calls.clear();
    ED_Float(e, FIELD_NEXT_THINK) = 1.15f;
    // 1.1875 .. 1.25: 1.15 runs late at 1.1875 and renews to 1.25, the frame's
    // end, which runs at once in the same frame.
    Frame(0.0625);
    thinks = CallsOf(calls, "think");
    ASSERT_EQ(thinks.size(), 2u);
    EXPECT_FLOAT_EQ(thinks[0].time, 1.1875f);
    EXPECT_FLOAT_EQ(thinks[1].time, 1.25f);
}

// The frame covers 1.1 to 1.2, so the think at 1.15 runs before the move. Physics has to look at
// the free flag again afterwards; otherwise the velocity would carry a freed entity 10 units along
// x.
TEST_F(PhysicsFrameTest, ThinkThatFreesItsEntityStopsItsMovement)
{
    edict_t *e = Spawn(MOVETYPE_NOCLIP, SOLID_NOT, V(0, 0, 100));
    EntVec(e, FIELD_VELOCITY) = V(100, 0, 0);
    ED_Int(e, FIELD_THINK) = think_fn;
    ED_Float(e, FIELD_NEXT_THINK) = 1.15f;
    on_think = [](edict_t *self, edict_t *) { ED_Free(self); };
    Frame(0.1);
    EXPECT_TRUE(e->free);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[0], 0);
}

// The figures are velocity times 0.1 s: x 250 + 10 passes the wall at 256, z 100 - 200 ends below
// the floor, and the yaw turns by 9 degrees.
TEST_F(PhysicsFrameTest, NoclipMovesThroughWallsAndTurns)
{
    edict_t *e = Spawn(MOVETYPE_NOCLIP, SOLID_NOT, V(250, 0, 100));
    EntVec(e, FIELD_VELOCITY) = V(100, 0, -2000);
    EntVec(e, FIELD_ANGULAR_VELOCITY) = V(0, 90, 0);
    Frame(0.1);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[0], 260);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[2], -100); // no clamp, no collision
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ANGLES)[1], 9);
}

TEST_F(PhysicsFrameTest, PlayerSlotsAreNotMovedButAreRetouched)
{
    edict_t *player = EDICT_NUM(1);
    player->free = 0;
    ED_Float(player, FIELD_MOVE_TYPE) = MOVETYPE_NOCLIP;
    EntVec(player, FIELD_VELOCITY) = V(100, 0, 0);
    edict_t *trigger = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, V(0, 0, 100), V(-8, -8, -8), V(8, 8, 8));
    ED_Int(trigger, FIELD_TOUCH) = touch_fn;
    // Box and trigger overlap but neither moves, and Spawn links without touching, so a touch can
    // only come from the retouch pass.
    edict_t *box = Spawn(MOVETYPE_NONE, SOLID_BBOX, V(0, 0, 100), V(-4, -4, -4), V(4, 4, 4));

    pr_globals[GLOBAL_FORCE_RETOUCH].f = 2;
    Frame(0.1);
    EXPECT_FLOAT_EQ(EntVec(player, FIELD_ORIGIN)[0], 0);
    auto touches = CallsOf(calls, "touch");
    ASSERT_FALSE(touches.empty());
    EXPECT_EQ(touches[0].self, trigger);
    EXPECT_EQ(touches[0].other, box);
    // The counter drops by one per physics frame, so a program that sets 2 gets two frames of
    // retouching; at 0 the pass is left out, as the second half checks.
    EXPECT_FLOAT_EQ(pr_globals[GLOBAL_FORCE_RETOUCH].f, 1);

    calls.clear();
    pr_globals[GLOBAL_FORCE_RETOUCH].f = 0;
    Frame(0.1);
    EXPECT_TRUE(CallsOf(calls, "touch").empty());
}

TEST_F(PhysicsFrameTest, EntityFreedByTheRetouchPassIsNotMoved)
{
    edict_t *trigger = Spawn(MOVETYPE_NONE, SOLID_TRIGGER, V(0, 0, 100), V(-8, -8, -8), V(8, 8, 8));
    ED_Int(trigger, FIELD_TOUCH) = touch_fn;
    edict_t *e = Spawn(MOVETYPE_NOCLIP, SOLID_BBOX, V(0, 0, 100), V(-4, -4, -4), V(4, 4, 4));
    EntVec(e, FIELD_VELOCITY) = V(100, 0, 0);
    // Frees whatever meets the trigger. The retouch comes before the entity's own move in the
    // frame, so the free flag has to be checked between the two.
    on_touch = [](edict_t *, edict_t *other) { ED_Free(other); };

    pr_globals[GLOBAL_FORCE_RETOUCH].f = 1;
    Frame(0.1);
    ASSERT_TRUE(e->free);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[0], 0);
    // Still 0, so the entity's run was never begun, which the origin alone would not prove.
    EXPECT_FLOAT_EQ(ED_Float(e, FIELD_LAST_RUN_TIME), 0);
}

TEST_F(PhysicsFrameTest, EntityRunsOncePerRealtime)
{
    edict_t *e = Spawn(MOVETYPE_NOCLIP, SOLID_NOT, V(0, 0, 100));
    EntVec(e, FIELD_VELOCITY) = V(10, 0, 0);
    // SV_Physics is called without a frame around it, so the frame time has to be set by hand. One
    // run moves 10 x 0.1 = 1 unit; a second would give 2.
    host_frame_time = 0.1;
    SV_Physics(e);
    SV_Physics(e); // same realtime: skipped
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[0], 1);
    EXPECT_FLOAT_EQ(ED_Float(e, FIELD_LAST_RUN_TIME), float(realtime));
}

TEST_F(PhysicsFrameTest, EntitySpawnedDuringTheFrameRunsInTheSameFrame)
{
    edict_t *spawner = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 100));
    ED_Int(spawner, FIELD_THINK) = think_fn;
    ED_Float(spawner, FIELD_NEXT_THINK) = 1.15f;
    // Static so that the hook can reach it without a capture, and reset because a static outlives
    // one run of the test.
    static edict_t *child;
    child = nullptr;
    on_think = [](edict_t *, edict_t *) {
        child = ED_Alloc();
        ED_Float(child, FIELD_MOVE_TYPE) = MOVETYPE_NOCLIP;
        EntVec(child, FIELD_VELOCITY) = V(0, 50, 0);
    };
    Frame(0.1);
    ASSERT_NE(child, nullptr);
    // The walk over the entities has to take in one added while it is under way: 50 x 0.1 = 5
    // units in the frame of its birth.
    EXPECT_FLOAT_EQ(EntVec(child, FIELD_ORIGIN)[1], 5);
}

TEST_F(PhysicsFrameTest, NewMissileRunsAtOnceWithItsOwnFrameTime)
{
    edict_t *missile = Spawn(MOVETYPE_FLYMISSILE, SOLID_BBOX, V(0, 0, 100));
    EntVec(missile, FIELD_VELOCITY) = V(100, 0, 0);
    // The program announces a missile through this global; 0 means none, and it is reset once
    // handled so the missile isn't launched again.
    pr_globals[GLOBAL_NEW_MISSILE].i = REF_FROM_EDICT(missile);
    // Runs before the missile's own slot comes up, which is then skipped.
    edict_t *runner = Spawn(MOVETYPE_NOCLIP, SOLID_NOT, V(0, 0, 100));
    EntVec(runner, FIELD_VELOCITY) = V(100, 0, 0);

    Frame(0.1);
    EXPECT_EQ(pr_globals[GLOBAL_NEW_MISSILE].i, 0);
    // The world (slot 0) ran first with 0.1, then the missile with 0.05; the
    // frame time is not restored, so the later entity moves with 0.05 too.
    EXPECT_FLOAT_EQ(EntVec(missile, FIELD_ORIGIN)[0], 5);
    EXPECT_FLOAT_EQ(EntVec(runner, FIELD_ORIGIN)[0], 5);
    EXPECT_DOUBLE_EQ(host_frame_time, 0.05);
}

TEST_F(PhysicsFrameTest, FreedNewMissileIsNotMoved)
{
    edict_t *missile = Spawn(MOVETYPE_FLYMISSILE, SOLID_BBOX, V(0, 0, 100));
    EntVec(missile, FIELD_VELOCITY) = V(100, 0, 0);
    ED_Free(missile);
    pr_globals[GLOBAL_NEW_MISSILE].i = REF_FROM_EDICT(missile);
    SV_RunNewMissile();
    EXPECT_EQ(pr_globals[GLOBAL_NEW_MISSILE].i, 0);
    EXPECT_FLOAT_EQ(EntVec(missile, FIELD_ORIGIN)[0], 0);
    // Not linked into the area tree: a freed entity must not be put back where traces and touches
    // could find it.
    EXPECT_EQ(missile->area.prev, nullptr);
}

TEST_F(PhysicsFrameTest, BadMoveTypeStopsTheServer)
{
    for (int type : {1, 11}) {
        edict_t *e = Spawn(type, SOLID_NOT, V(0, 0, 100));
        EXPECT_SV_ERROR(SV_Physics(e), "SV_Physics: bad movetype " + std::to_string(type));
        ED_Free(e);
    }
}

TEST_F(PhysicsFrameTest, ProgramFaultsStopTheServer)
{
    // A think that is due without a think function.
    edict_t *e = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 100));
    // Due within the frame that ends at 1.2, while the think field is still 0, which names no
    // function.
    ED_Float(e, FIELD_NEXT_THINK) = 1.05f;
    EXPECT_FATAL_OUTPUT(Frame(0.1), "SV_Error: PR_ExecuteProgram: NULL function\n");

    // A new missile reference that names no entity record.
    for (int32_t ref : {1, -pr_edict_size, pr_edict_size * sv.num_edicts}) {
        pr_globals[GLOBAL_NEW_MISSILE].i = ref;
        EXPECT_SV_ERROR(SV_RunNewMissile(), "SV_RunNewMissile: bad entity reference");
    }
}

TEST_F(PhysicsFrameTest, MoveVarsAreCopiedOnlyWhenAskedForAndGravityFollowsThem)
{
    EXPECT_FLOAT_EQ(move_vars.gravity, 800);
    EXPECT_FLOAT_EQ(move_vars.stop_speed, 100);
    EXPECT_FLOAT_EQ(move_vars.max_speed, 320);
    EXPECT_FLOAT_EQ(move_vars.spectator_max_speed, 500);
    EXPECT_FLOAT_EQ(move_vars.accelerate, 10);
    EXPECT_FLOAT_EQ(move_vars.air_accelerate, 0.7f);
    EXPECT_FLOAT_EQ(move_vars.water_accelerate, 10);
    EXPECT_FLOAT_EQ(move_vars.friction, 4);
    EXPECT_FLOAT_EQ(move_vars.water_friction, 4);
    EXPECT_FLOAT_EQ(move_vars.entity_gravity, 1);

    // A running level keeps the gravity it started with.
    Cvar_Set("sv_gravity", "100");
    edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_NOT, V(0, 0, 200));
    Frame(0.1);
    // Still 800 x 0.1 = 80 downwards, because changing the variable alone doesn't reach move_vars.
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], -80);

    // Changed by hand to show that the copy also puts entity_gravity back to 1.
    move_vars.entity_gravity = 0.5f;
    SV_CopyMoveVars(); // the next level
    EXPECT_FLOAT_EQ(move_vars.gravity, 100);
    EXPECT_FLOAT_EQ(move_vars.entity_gravity, 1);
    Frame(0.1);
    // The earlier -80 plus 100 x 0.1 more under the new gravity.
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], -90);
}

} // namespace
