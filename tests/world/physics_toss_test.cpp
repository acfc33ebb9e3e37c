// Thrown, bouncing and flying things, and water transitions.
#include "physics_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"

namespace
{

// Checks gravity, landing, bouncing, flight and water entry for thrown entities in a room with a
// pool along one side. Tests run a frame, or call one physics function directly, and read the
// resulting fields. The splash sound is not precached, so the engine's complaint in the captured
// output stands for a splash. The slope test tilts the floor by editing the compiled world's
// planes, which lasts until the level is started again.
const char *const SPLASH = "SV_StartSound: misc/h2ohit1.wav not precacheed\n";

class TossTest : public PhysicsTest
{
  protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        // Open -256..256 x/y and 0..256 z, with a pool in the -x half.
        StartLevel(CompileOrFail(LevelBuilder()
                                     .Room({-256, -256, 0}, {256, 256, 256}, 16)
                                     .Box(CONTENTS_WATER, {-256, -256, 0}, {-128, 256, 64})
                                     .Build()));
    }
    // Turns the floor plane through the origin (z = 0) to the given normal.
    void TiltFloor(const vec3 &normal)
    {
        int tilted = 0;
        for (int i = 0; i < world->num_planes; i++) {
            plane_t &p = world->planes[i];
            // Type 2 marks a plane facing along z. With dist 0 it passes through the origin, so
            // the normal can turn without a new dist. The type and sign bits describe the normal
            // and have to change with it, or traces would still treat the floor as level.
            if (p.type == 2 && p.dist == 0) {
                p.normal = normal;
                p.type = 3;
                p.signbits = Plane_SignBits(normal);
                tilted++;
            }
        }
        ASSERT_GT(tilted, 0);
    }
    bool OnGround(edict_t *e) const
    {
        return PR_FloatToInt(ED_Float(e, FIELD_FLAGS)) & FLAG_ONGROUND;
    }
};

TEST_F(TossTest, TossLandsOnTheFloorAndRestsUntilThrownUp)
{
    edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, 0, 10));
    EntVec(e, FIELD_VELOCITY) = V(0, 0, -200);
    EntVec(e, FIELD_ANGULAR_VELOCITY) = V(0, 100, 0);
    Frame(0.1);
    EXPECT_TRUE(OnGround(e));
    EXPECT_EQ(ED_Int(e, FIELD_GROUND_ENTITY), REF_FROM_EDICT(sv.edicts));
    EXPECT_FLOAT_EQ(Vec_Length(EntVec(e, FIELD_VELOCITY)), 0);
    EXPECT_FLOAT_EQ(Vec_Length(EntVec(e, FIELD_ANGULAR_VELOCITY)), 0);
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[2], DIST_EPSILON, 1e-3);
    // 100 * 0.1 = 10: the turn is applied before the landing clears the spin.
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ANGLES)[1], 10);

    Frame(0.1); // resting: no gravity, no move
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], 0);

    // Upward speed releases the entity from the ground; gravity then takes 80 in the same frame,
    // leaving 220 and a rise of 22 units.
    EntVec(e, FIELD_VELOCITY) = V(0, 0, 300);
    Frame(0.1);
    EXPECT_FALSE(OnGround(e));
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], 220);
    EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[2], 22 + DIST_EPSILON, 1e-3);
}

TEST_F(TossTest, SlopeSteeperThanTheFloorLimitDoesNotHold)
{
    struct case_t {
        vec3 normal;
        bool rests;
    } cases[] = {{V(0.6f, 0, 0.8f), true}, {V(0.8f, 0, 0.6f), false}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.normal[2]);
        // The tilt changes the loaded world itself, so each case needs a fresh level. The last
        // SetUp is paired with the fixture's own TearDown.
        TearDown();
        SetUp();
        TiltFloor(c.normal);
        edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, 0, 5));
        EntVec(e, FIELD_VELOCITY) = V(0, 0, -100);
        Frame(0.1);
        EXPECT_EQ(OnGround(e), c.rests);
        if (c.rests) {
            EXPECT_FLOAT_EQ(Vec_Length(EntVec(e, FIELD_VELOCITY)), 0);
        } else {
            // Slides down the slope: along it, away from the normal's x.
            const vec3 &v = EntVec(e, FIELD_VELOCITY);
            // Gravity makes the impact velocity (0, 0, -180). Its part along the normal is -108;
            // removing that leaves (86.4, 0, -115.2), which runs along the slope.
            EXPECT_GT(v[0], 0);
            EXPECT_NEAR(Vec_Dot(v, c.normal), 0, 1e-3);
        }
    }
}

TEST_F(TossTest, BounceKeepsGoingUntilItsReboundIsSlow)
{
    move_vars.gravity = 0; // the impact speeds are then exactly the thrown ones
    edict_t *e = Spawn(MOVETYPE_BOUNCE, SOLID_BBOX, V(0, 0, 10));
    EntVec(e, FIELD_VELOCITY) = V(0, 0, -200);
    Frame(0.1);
    EXPECT_FALSE(OnGround(e));
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], 100);

    // At 50 units/s a frame covers only 5 units, so the entity starts 4 above the floor to be sure
    // of an impact.
    EntVec(e, FIELD_ORIGIN) = V(0, 0, 4);
    EntVec(e, FIELD_VELOCITY) = V(0, 0, -50);
    Frame(0.1);
    EXPECT_TRUE(OnGround(e)); // would rebound at 25, below 60
    EXPECT_FLOAT_EQ(Vec_Length(EntVec(e, FIELD_VELOCITY)), 0);

    // A toss with the same impact does not bounce at all.
    edict_t *t = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, 0, 10));
    EntVec(t, FIELD_VELOCITY) = V(0, 0, -200);
    Frame(0.1);
    EXPECT_TRUE(OnGround(t));
}

TEST_F(TossTest, FlyAndFlyMissileIgnoreGravity)
{
    for (int type : {MOVETYPE_FLY, MOVETYPE_FLYMISSILE}) {
        edict_t *e = Spawn(type, SOLID_BBOX, V(0, 0, 100));
        EntVec(e, FIELD_VELOCITY) = V(100, 0, 0);
        Frame(0.1);
        EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[2], 0) << type;
        EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[0], 10) << type;
        ED_Free(e);
    }
}

TEST_F(TossTest, TossClampsItsVelocityBeforeMoving)
{
    edict_t *e = Spawn(MOVETYPE_FLY, SOLID_BBOX, V(0, 0, 100));
    EntVec(e, FIELD_VELOCITY) = V(3000, 0, 0);
    host_frame_time = 0.05;
    SV_Physics(e);
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_VELOCITY)[0], 2000);
    // 2000 * 0.05 = 100; clamping after the move would give 150.
    EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[0], 100);
}

TEST_F(TossTest, WaterTransitionSetsTypeAndLevelAndSplashesOnChange)
{
    // A water type of 0 means no look has been taken yet: the first one records the contents with
    // level 1 and no splash. After that, water keeps level 1, while outside water the contents
    // value itself goes into the level, hence CONTENTS_EMPTY and CONTENTS_SOLID in that column.
    struct case_t {
        vec3 origin;
        float water_type_before;
        float water_type, water_level;
        bool splash;
    } cases[] = {
        {V(-200, 0, 32), 0, CONTENTS_WATER, 1, false}, // first look: silent
        {V(0, 0, 32), 0, CONTENTS_EMPTY, 1, false},
        {V(-200, 0, 32), CONTENTS_EMPTY, CONTENTS_WATER, 1, true}, // into the pool
        {V(-200, 0, 32), CONTENTS_WATER, CONTENTS_WATER, 1, false},
        {V(0, 0, 32), CONTENTS_WATER, CONTENTS_EMPTY, CONTENTS_EMPTY, true}, // out of it
        {V(0, 0, 32), CONTENTS_EMPTY, CONTENTS_EMPTY, CONTENTS_EMPTY, false},
        {V(0, 0, -8), CONTENTS_EMPTY, CONTENTS_EMPTY, CONTENTS_SOLID, false},
    };
    edict_t *e = Spawn(MOVETYPE_TOSS, SOLID_BBOX, V(0, 0, 0));
    for (const case_t &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.origin[0] << " " << c.origin[2] << " from " << c.water_type_before);
        EntVec(e, FIELD_ORIGIN) = c.origin;
        ED_Float(e, FIELD_WATER_TYPE) = c.water_type_before;
        // No case expects 7, so a path that leaves the level unwritten is caught.
        ED_Float(e, FIELD_WATER_LEVEL) = 7;
        std::string out = CaptureOutput([&] { SV_WaterTransition(e); });
        EXPECT_EQ(out, c.splash ? SPLASH : "");
        EXPECT_FLOAT_EQ(ED_Float(e, FIELD_WATER_TYPE), c.water_type);
        EXPECT_FLOAT_EQ(ED_Float(e, FIELD_WATER_LEVEL), c.water_level);
    }
}

TEST_F(TossTest, WaterIsCheckedOnlyAfterABlockedMove)
{
    edict_t *e = Spawn(MOVETYPE_FLY, SOLID_BBOX, V(-100, 0, 32));
    ED_Float(e, FIELD_WATER_TYPE) = CONTENTS_EMPTY;
    // Ends at x -150, inside the pool, yet the stored type stays empty because nothing was hit.
    EntVec(e, FIELD_VELOCITY) = V(-500, 0, 0); // into the pool, unblocked
    EXPECT_EQ(CaptureOutput([&] { Frame(0.1); }), "");
    EXPECT_FLOAT_EQ(ED_Float(e, FIELD_WATER_TYPE), CONTENTS_EMPTY);

    // 200 units from x -150 would pass the wall at -256, so the move is blocked and the water
    // check runs.
    EntVec(e, FIELD_VELOCITY) = V(-2000, 0, 0); // reaches the pool's far wall
    EXPECT_EQ(CaptureOutput([&] { Frame(0.1); }), SPLASH);
    EXPECT_FLOAT_EQ(ED_Float(e, FIELD_WATER_TYPE), CONTENTS_WATER);
}

} // namespace
