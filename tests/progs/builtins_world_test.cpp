/*
 * Checks the builtins that depend on the map and on other entities: traces, point contents,
 * monster movement, turning, choosing a client to look at, and aiming. Monsters are spawned at
 * known places in simple rooms so that distances can be worked out by hand. Movement and client
 * checks take their entity from the self global, so SetSelf comes before the call; aiming takes
 * the shooter as a parameter. Changing an origin directly does not update the world's links, so
 * tests relink before the next move.
 */
#include <cmath>
#include <string>

#include "builtins_fixture.h"
#include "common/info.h"
#include "console/cvar.h"
#include "clients/server_static.h"
#include "progs/builtins.h"
#include "progs/builtins_internal.h"
#include "progs/level_state.h"
#include "world/world.h"

namespace
{

class WorldBuiltinsTest : public BuiltinsTest
{
  protected:
    // A standing monster: a 32 x 32 x 56 box on the floor of the room.
    edict_t *Monster(vec3 origin, int flags = FLAG_ONGROUND)
    {
        // The box reaches 24 below the origin, so an origin at height 24 puts its feet on a floor
        // at 0.
        edict_t *e = Spawn(SOLID_SLIDEBOX, origin, Vec(-16, -16, -24), Vec(16, 16, 32));
        ED_Float(e, FIELD_FLAGS) = float(flags);
        return e;
    }
    void SetSelf(edict_t *e) { pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(e); }
    static float Trace(int slot) { return pr_globals[slot].f; }
};

TEST_F(WorldBuiltinsTest, TraceLineFillsTheTraceGlobals)
{
    StartLevel();
    // The line drops from 100 to -100 and meets the floor at 0, halfway along, hence the fraction
    // of 0.5.
    ParmV(0, 0, 0, 100);
    ParmV(1, 0, 0, -100);
    ParmF(2, MOVE_NORMAL);
    ParmE(3, sv.edicts);
    // A junk value, so that the 0 expected for the world must have been written by the trace.
    pr_globals[GLOBAL_TRACE_ENTITY].i = 12345;
    Call(16, 4);
    EXPECT_NEAR(Trace(GLOBAL_TRACE_FRACTION), 0.5f, 0.01f);
    EXPECT_NEAR(GlobalV(GLOBAL_TRACE_END_POS)[2], 0, 0.05f);
    EXPECT_EQ(GlobalV(GLOBAL_TRACE_PLANE_NORMAL)[2], 1);
    EXPECT_EQ(Trace(GLOBAL_TRACE_PLANE_DIST), 0);
    EXPECT_EQ(pr_globals[GLOBAL_TRACE_ENTITY].i, 0); // the world
    EXPECT_EQ(Trace(GLOBAL_TRACE_ALL_SOLID), 0);
    EXPECT_EQ(Trace(GLOBAL_TRACE_START_SOLID), 0);
    EXPECT_EQ(Trace(GLOBAL_TRACE_IN_OPEN), 1);

    // A monster box in the way is hit, passed by a no-monsters trace, and
    // ignored when it is the entity to ignore. (Ignoring the world would also
    // ignore every entity the world owns, which is every unowned one.)
    edict_t *m = Monster(Vec(0, 0, 24));
    ParmE(3, EDICT_NUM(5));
    // At height 40 the line passes through the monster, which spans 0 to 56, and it enters at the
    // near face, x = -16.
    ParmV(0, -100, 0, 40);
    ParmV(1, 100, 0, 40);
    Call(16, 4);
    EXPECT_EQ(pr_globals[GLOBAL_TRACE_ENTITY].i, REF_FROM_EDICT(m));
    EXPECT_NEAR(GlobalV(GLOBAL_TRACE_END_POS)[0], -16, 0.05f);
    // Just the trace type changes here, the ends and the ignored entity stay as they were.
    ParmF(2, MOVE_NO_MONSTERS);
    Call(16, 4);
    EXPECT_EQ(Trace(GLOBAL_TRACE_FRACTION), 1);
    EXPECT_EQ(pr_globals[GLOBAL_TRACE_ENTITY].i, 0);
    ParmF(2, MOVE_NORMAL);
    ParmE(3, m);
    Call(16, 4);
    EXPECT_EQ(Trace(GLOBAL_TRACE_FRACTION), 1);

    ParmV(0, 200, 200, 32); // from inside the pool
    ParmV(1, 200, 200, 100);
    Call(16, 4);
    EXPECT_EQ(Trace(GLOBAL_TRACE_IN_WATER), 1);
}

TEST_F(WorldBuiltinsTest, PointContents)
{
    StartLevel();
    const std::pair<vec3, int> cases[] = {
        {Vec(200, 200, 32), CONTENTS_WATER},
        {Vec(0, 0, 32), CONTENTS_EMPTY},
        {Vec(0, 0, -8), CONTENTS_SOLID},
    };
    for (const auto &[p, contents] : cases) {
        ParmV(0, p[0], p[1], p[2]);
        Call(41, 1);
        // The pool covers 128 to 256 in x and y and 0 to 64 in height, so the first point is
        // inside it; the last one is 8 units below the floor. The contents code comes back as a
        // float.
        EXPECT_EQ(ReturnF(), contents) << p[0] << " " << p[1] << " " << p[2];
    }
}

TEST_F(WorldBuiltinsTest, DropToFloorLandsWithin256Units)
{
    StartLevel(LevelBuilder().Room({-256, -256, 0}, {256, 256, 1024}, 16).Build());
    // The feet start at 200 - 24 = 176 above the floor, within the 256 units, so the monster lands
    // with its origin at 24.
    edict_t *e = Monster(Vec(0, 0, 200), 0);
    SetSelf(e);
    Call(34);
    EXPECT_EQ(ReturnF(), 1);
    EXPECT_NEAR(EntV(e, FIELD_ORIGIN)[2], 24, 0.05f);
    EXPECT_TRUE(PF_EntInt(e, FIELD_FLAGS) & FLAG_ONGROUND);
    EXPECT_EQ(ED_Int(e, FIELD_GROUND_ENTITY), 0);

    // The feet are 600 - 24 = 576 up, so even a drop of 256 ends in the air. The call must then
    // report 0 and leave both origin and flags alone.
    edict_t *high = Monster(Vec(100, 0, 600), 0);
    SetSelf(high);
    Call(34);
    EXPECT_EQ(ReturnF(), 0);
    EXPECT_EQ(EntV(high, FIELD_ORIGIN)[2], 600);
    EXPECT_FALSE(PF_EntInt(high, FIELD_FLAGS) & FLAG_ONGROUND);

    edict_t *buried = Monster(Vec(-100, 0, -100), 0); // inside the floor slab
    SetSelf(buried);
    Call(34);
    EXPECT_EQ(ReturnF(), 0);
    EXPECT_EQ(EntV(buried, FIELD_ORIGIN)[2], -100);
}

TEST_F(WorldBuiltinsTest, WalkMoveStepsOnlyWithGroundOrFlightAndRestoresTheCaller)
{
    StartLevel();
    edict_t *stuck = Monster(Vec(0, -100, 24), 0);
    SetSelf(stuck);
    // Parameter 0 is the heading in degrees and parameter 1 the distance. Without a ground, flying
    // or swimming flag the monster may not step, though its feet are on the floor.
    ParmF(0, 0);
    ParmF(1, 10);
    Call(32, 2);
    EXPECT_EQ(ReturnF(), 0);
    EXPECT_EQ(EntV(stuck, FIELD_ORIGIN)[0], 0);

    // The step ends in a trigger whose touch function leaves self and the
    // current function changed; the caller gets both back.
    edict_t *m = Monster(Vec(0, 0, 24));
    edict_t *trigger = Spawn(SOLID_TRIGGER, Vec(0, 40, 24), Vec(-16, -16, -16), Vec(16, 16, 16));
    ED_Int(trigger, FIELD_TOUCH) = hook_function;
    int touches = 0;
    // The table holds plain function pointers, so the lambda cannot capture; it reaches the
    // counter through this static pointer, set again on each run.
    static int *touch_count;
    touch_count = &touches;
    pr_builtins[HOOK_BUILTIN] = [] {
        ++*touch_count;
        pr_globals[GLOBAL_SELF].i = 0;
        pr_current_function = &pr_functions[0];
    };
    SetSelf(m);
    program_function_t *caller = &pr_functions[1];
    pr_current_function = caller;
    // A heading of 90 moves along +y. The monster's box ends at y 16 before the step and 26 after
    // it, and the trigger begins at 24, so the touch comes from this step.
    ParmF(0, 90);
    ParmF(1, 10);
    Call(32, 2);
    EXPECT_EQ(ReturnF(), 1);
    EXPECT_NEAR(EntV(m, FIELD_ORIGIN)[0], 0, 1e-4);
    EXPECT_NEAR(EntV(m, FIELD_ORIGIN)[1], 10, 1e-4);
    EXPECT_EQ(touches, 1);
    EXPECT_EQ(pr_current_function, caller);
    EXPECT_EQ(pr_globals[GLOBAL_SELF].i, REF_FROM_EDICT(m));

    EntV(m, FIELD_ORIGIN) = Vec(-230, 0, 24); // a wall 10 units away
    // The origin was set by hand, so the links must be renewed. The box side is now at -230 - 16 =
    // -246, and a step of 20 would pass the wall at -256.
    SV_LinkEntity(m, false);
    ParmF(0, 180);
    ParmF(1, 20);
    Call(32, 2);
    EXPECT_EQ(ReturnF(), 0);
    EXPECT_EQ(EntV(m, FIELD_ORIGIN)[0], -230);

    ParmE(0, m);
    Call(40, 1);
    EXPECT_EQ(ReturnF(), 1);
    // The feet hang at 120 - 24 = 96, with nothing beneath to stand on, unlike the monster above.
    edict_t *floating = Monster(Vec(0, 100, 120), 0);
    ParmE(0, floating);
    Call(40, 1);
    EXPECT_EQ(ReturnF(), 0);
}

TEST_F(WorldBuiltinsTest, ChangeYawTurnsTheShortWayUpToTheSpeed)
{
    StartLevel();
    edict_t *e = Monster(Vec(0, 0, 24));
    SetSelf(e);
    // The turn takes the shorter direction and is capped by the speed: from 10 to 350 is -20, cut
    // to -15, which gives -5 and wraps to 355. From -90 the start counts as 270, so 10 degrees
    // lead to 280.
    struct Case {
        float yaw, ideal, speed, result;
    } cases[] = {
        {0, 90, 20, 20},   {350, 10, 30, 10}, {10, 350, 15, 355}, {90, 90, 20, 90},
        {0, 270, 45, 315}, {180, 0, 360, 0},  {-90, 0, 10, 280},  {45, 50, 20, 50},
    };
    for (const Case &c : cases) {
        EntV(e, FIELD_ANGLES)[YAW] = c.yaw;
        ED_Float(e, FIELD_IDEAL_YAW) = c.ideal;
        ED_Float(e, FIELD_YAW_SPEED) = c.speed;
        Call(49);
        EXPECT_NEAR(EntV(e, FIELD_ANGLES)[YAW], c.result, 0.01f)
            << c.yaw << " -> " << c.ideal << " at " << c.speed;
    }
}

TEST_F(WorldBuiltinsTest, MoveToGoalStepsTowardTheGoal)
{
    StartLevel();
    edict_t *goal = Spawn(SOLID_TRIGGER, Vec(200, 0, 24), Vec(-8, -8, -8), Vec(8, 8, 8));
    edict_t *m = Monster(Vec(0, 0, 24), 0);
    ED_Int(m, FIELD_GOAL_ENTITY) = REF_FROM_EDICT(goal);
    // A speed of 360 lets the monster face its chosen direction within one call, so turning does
    // not hold up the steps.
    ED_Float(m, FIELD_YAW_SPEED) = 360;
    SetSelf(m);
    ParmF(0, 8);
    Call(67, 1);
    EXPECT_EQ(EntV(m, FIELD_ORIGIN)[0], 0); // neither walking, flying nor swimming

    ED_Float(m, FIELD_FLAGS) = FLAG_ONGROUND;
    // Ten steps of 8 cover at most 80 units. Asking for more than 40 leaves room for steps that do
    // not go straight to the goal.
    for (int i = 0; i < 10; i++)
        Call(67, 1);
    EXPECT_GT(EntV(m, FIELD_ORIGIN)[0], 40);

    // An enemy within reach: it stays where it is.
    ED_Int(m, FIELD_ENEMY) = REF_FROM_EDICT(goal);
    // The monster's box now reaches x 196 and the goal's begins at 192, so they already overlap
    // along x.
    EntV(m, FIELD_ORIGIN) = Vec(180, 0, 24);
    SV_LinkEntity(m, false);
    Call(67, 1);
    EXPECT_EQ(EntV(m, FIELD_ORIGIN)[0], 180);

    ED_Int(m, FIELD_GOAL_ENTITY) = 3; // not a record of the table
    EXPECT_RUN_ERROR(Call(67, 1), "bad entity reference 3");
}

class CheckClientTest : public WorldBuiltinsTest
{
  protected:
    // Two closed rooms side by side: west -256..-16, east 16..256.
    void SetUp() override
    {
        WorldBuiltinsTest::SetUp();
        // The space between x -16 and 16 belongs to neither room and stays solid, so it blocks
        // sight from one to the other.
        StartLevel(LevelBuilder()
                       .Room({-256, -256, 0}, {-16, 256, 256}, 16)
                       .Room({16, -256, 0}, {256, 256, 256}, 16)
                       .Build());
        // StartLevel put these entities in use; taking them out again leaves Player to decide
        // which clients can be chosen.
        for (int i = 1; i <= MAX_CLIENTS; i++)
            EDICT_NUM(i)->free = 1;
        west = Monster(Vec(-100, 0, 24));
        east = Monster(Vec(100, 0, 24));
    }
    edict_t *Player(int n, vec3 origin)
    {
        edict_t *e = EDICT_NUM(n);
        e->free = 0;
        EntV(e, FIELD_ORIGIN) = origin;
        // Sight is tested from and to eye height, so a player needs a view offset as well as an
        // origin.
        EntV(e, FIELD_VIEW_OFFSET) = Vec(0, 0, 22);
        ED_Float(e, FIELD_HEALTH) = 100;
        return e;
    }
    edict_t *Check(edict_t *looker, double time)
    {
        // The time decides whether the previous choice is kept, so it is set before the call.
        sv.time = time;
        SetSelf(looker);
        Call(17);
        return ReturnE();
    }
    edict_t *west = nullptr, *east = nullptr;
};

TEST_F(CheckClientTest, OnlyAMonsterThatCanSeeTheCheckClientGetsIt)
{
    edict_t *p = Player(1, Vec(-200, 100, 24));
    EXPECT_EQ(Check(west, 1.0), p);
    // The chosen client is still the same one; the wall hides it, so the answer is the world.
    EXPECT_EQ(Check(east, 1.0), sv.edicts);
    ED_Float(p, FIELD_HEALTH) = 0;
    // Less than a tenth of a second has passed, so the earlier choice stands and its health of 0
    // turns the answer into the world.
    EXPECT_EQ(Check(west, 1.05), sv.edicts);
}

TEST_F(CheckClientTest, TheChoiceMovesOnEveryTenthOfASecondAndSkipsUntargetable)
{
    edict_t *one = Player(1, Vec(-200, 100, 24));
    edict_t *two = Player(2, Vec(-200, -100, 24));
    // Times in binary fractions, so that the differences are exact.
    EXPECT_EQ(Check(west, 1.0), two); // no previous choice: the scan starts at 2
    // After 0.0625 seconds the choice is kept; at 1.125 the difference is 0.125, so the scan moves
    // on from 2, finds no other client up to the last slot, and wraps to 1.
    EXPECT_EQ(Check(west, 1.0625), two);
    EXPECT_EQ(Check(west, 1.125), one);
    EXPECT_EQ(sv.check_time, 1.125);

    ED_Float(one, FIELD_FLAGS) = 128; // not a target
    // The scan continues after client 1, so this step alone would reach 2 anyway; the flag matters
    // in the next scan, where 1 must be passed over.
    EXPECT_EQ(Check(west, 1.25), two);
    // Nothing else qualifies: the scan comes back to the previous one and takes it.
    ED_Float(two, FIELD_HEALTH) = -5;
    Check(west, 1.375);
    EXPECT_EQ(sv.check_client, 2);
    EXPECT_EQ(ReturnE(), sv.edicts); // taken, but dead

    sv.check_client = 40; // out of range: clamped, the scan starts at 1
    ED_Float(one, FIELD_FLAGS) = 0;
    EXPECT_EQ(Check(west, 1.5), one);
}

class AimTest : public WorldBuiltinsTest
{
  protected:
    void SetUp() override
    {
        WorldBuiltinsTest::SetUp();
        StartLevel();
        shooter = EDICT_NUM(1);
        // Ties entity 1 to client slot 0, whose user info a later test changes.
        Client(0);
        EntV(shooter, FIELD_ORIGIN) = Vec(-200, 0, 24);
        // The other two components are still 0, so the shooter faces along +x.
        pr_globals[GLOBAL_FORWARD_VECTOR].f = 1;
    }
    edict_t *Target(vec3 origin)
    {
        edict_t *t = Monster(origin);
        ED_Float(t, FIELD_TAKE_DAMAGE) = 2;
        return t;
    }
    vec3 Aim()
    {
        ParmE(0, shooter);
        ParmF(1, 1000);
        Call(44, 2);
        return ReturnV();
    }
    edict_t *shooter = nullptr;
};

TEST_F(AimTest, DefaultAimKeepsTheForwardDirection)
{
    // The target stands about as close to the line of fire as the one in the next test, so the
    // default value of sv_aim is what leaves the shot straight.
    Target(Vec(0, 60, 44));
    vec3 v = Aim();
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
}

TEST_F(AimTest, ATargetNearTheLineOfFireBendsTheShot)
{
    // The setting is the lowest accepted cosine between the facing and the target. From origin to
    // origin, (200, 60, 40) is about 212.6 long and 200 / 212.6 = 0.94, which passes 0.9.
    Cvar_Set("sv_aim", "0.9");
    Target(Vec(0, 60, 64)); // 200 ahead, 60 to the side, 40 up
    vec3 v = Aim();
    // Forward scaled by the distance ahead, with the height difference: (200, 0, 40).
    float length = std::sqrt(200.0f * 200 + 40 * 40);
    EXPECT_NEAR(v[0], 200 / length, 1e-5);
    // The shot is corrected in height but not sideways: the 60 units to the side drop out of the
    // result.
    EXPECT_NEAR(v[1], 0, 1e-5);
    EXPECT_NEAR(v[2], 40 / length, 1e-5);

    // A teammate is no target.
    Cvar_Set("teamplay", "1");
    ED_Float(shooter, FIELD_TEAM) = 3;
    // The target was the first entity spawned in this level, so it has the first free slot.
    ED_Float(EDICT_NUM(FIRST_FREE_EDICT), FIELD_TEAM) = 3;
    EXPECT_EQ(Aim()[2], 0);
    // With teams off the target counts again, so the next check depends on the user info alone.
    Cvar_Set("teamplay", "0");

    // "noaim" in the shooter's user info keeps the forward direction.
    Info_SetValue(server_static.clients[0].userinfo, "noaim", "1", MAX_USERINFO_STRING);
    EXPECT_EQ(Aim()[2], 0);
    EXPECT_EQ(Aim()[0], 1);
}

TEST_F(AimTest, AShotThatAlreadyHitsAVictimIsLeftAlone)
{
    Cvar_Set("sv_aim", "0.5");
    Target(Vec(0, 0, 44)); // on the line of fire
    // This one is off the line but still within the wide limit of 0.5, so the shot would bend
    // towards it if the straight line did not already hit a victim.
    Target(Vec(0, 100, 100));
    vec3 v = Aim();
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 0);
}

} // namespace
