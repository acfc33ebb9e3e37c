// Monster stepping: stairs, ledges, bottom support, swimmers and flyers, and
// the choice of a chase direction.
#include <cmath>

#include "physics_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "world/monster_move.h"

namespace
{

// Monster origins stand 1/32 above the floor, where a drop to the floor leaves them.
constexpr float STANDING = 24 + DIST_EPSILON;

class MonsterMoveTest : public PhysicsTest
{
  protected:
    // A room open over -256..256 x/y and 0..256 z, with extra world boxes.
    void StartWith(const std::vector<LevelBox> &boxes)
    {
        LevelBuilder level;
        level.Room({-256, -256, 0}, {256, 256, 256}, 16);
        for (const LevelBox &b : boxes)
            level.desc.world_boxes.push_back(b);
        StartLevel(CompileOrFail(level.Build()));
    }
    edict_t *Monster(const vec3 &origin, int flags = FLAG_ONGROUND)
    {
        edict_t *m = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, origin, V(-16, -16, -24), V(16, 16, 32));
        ED_Float(m, FIELD_FLAGS) = float(flags | FLAG_MONSTER);
        ED_Float(m, FIELD_YAW_SPEED) = 360; // turns at once unless a test says otherwise
        pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(m);
        return m;
    }
    static int Flags(edict_t *e) { return PR_FloatToInt(ED_Float(e, FIELD_FLAGS)); }
};

void ExpectOrigin(edict_t *e, const vec3 &origin, float tolerance = 1e-3f)
{
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(EntVec(e, FIELD_ORIGIN)[i], origin[i], tolerance) << "axis " << i;
}

TEST_F(MonsterMoveTest, ClimbsAStepButNotAWall)
{
    struct case_t {
        int height;
        int moved;
        float z;
    } cases[] = {
        {0, 1, STANDING}, {16, 1, 16 + STANDING}, {18, 1, 18 + STANDING}, {24, 0, STANDING}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.height);
        std::vector<LevelBox> boxes;
        if (c.height)
            boxes.push_back(Level_MakeBox(CONTENTS_SOLID, {32, -64, 0}, {128, 64, c.height}));
        StartWith(boxes);
        edict_t *m = Monster(V(0, 0, STANDING));
        ED_Int(m, FIELD_GROUND_ENTITY) = 0;
        EXPECT_EQ(SV_StepMove(m, V(20, 0, 0), 1), c.moved);
        ExpectOrigin(m, c.moved ? V(20, 0, c.z) : V(0, 0, STANDING));
        if (c.moved) {
            EXPECT_EQ(ED_Int(m, FIELD_GROUND_ENTITY), REF_FROM_EDICT(sv.edicts));
        }
        TearDown();
        SetUp();
    }
}

TEST_F(MonsterMoveTest, LedgeIsRefusedUnlessOnlyPartlyOnGround)
{
    // A ledge 64 high over the -x half.
    const float top = 64 + STANDING;
    struct case_t {
        float move;
        bool partial;
        int moved;
        vec3 origin;
        bool on_ground;
    } cases[] = {
        // Nothing within a step below: the monster would walk off.
        {60, false, 0, V(-20, 0, top), true},
        {60, true, 1, V(40, 0, top), false}, // it falls
        // Landing on the ledge with a corner over the drop.
        {30, false, 0, V(-20, 0, top), true},
        {30, true, 1, V(10, 0, top), true},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(testing::Message() << c.move << (c.partial ? " partial" : ""));
        StartWith({Level_MakeBox(CONTENTS_SOLID, {-256, -256, 0}, {0, 256, 64})});
        edict_t *m = Monster(V(-20, 0, top), FLAG_ONGROUND | (c.partial ? FLAG_PARTIALGROUND : 0));
        EXPECT_EQ(SV_StepMove(m, V(c.move, 0, 0), 1), c.moved);
        ExpectOrigin(m, c.origin);
        EXPECT_EQ((Flags(m) & FLAG_ONGROUND) != 0, c.on_ground);
        TearDown();
        SetUp();
    }
}

TEST_F(MonsterMoveTest, BackOnFirmGroundLosesPartialGround)
{
    StartWith({});
    edict_t *m = Monster(V(0, 0, STANDING), FLAG_ONGROUND | FLAG_PARTIALGROUND);
    EXPECT_EQ(SV_StepMove(m, V(10, 0, 0), 0), 1);
    EXPECT_EQ(Flags(m) & FLAG_PARTIALGROUND, 0);
}

TEST_F(MonsterMoveTest, BottomIsSupportedWhenNoCornerHangsMoreThanAStep)
{
    struct case_t {
        int ledge; // height of a ledge over x < 0, 0 for none
        float x;   // the monster's x: its +x corners lie at x + 16
        int supported;
    } cases[] = {
        {0, 0, 1},    // all four corners over solid floor
        {30, -8, 0},  // two corners over a 30-unit drop
        {16, -8, 1},  // over a 16-unit drop: within a step
        {30, -20, 1}, // wholly on the ledge
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ledge << " at " << c.x);
        std::vector<LevelBox> boxes;
        if (c.ledge)
            boxes.push_back(Level_MakeBox(CONTENTS_SOLID, {-256, -256, 0}, {0, 256, c.ledge}));
        StartWith(boxes);
        edict_t *m = Monster(V(c.x, 0, float(c.ledge) + STANDING));
        EXPECT_EQ(SV_BottomSupported(m), c.supported);
        TearDown();
        SetUp();
    }
}

TEST_F(MonsterMoveTest, SwimmerStaysInTheWater)
{
    StartWith({Level_MakeBox(CONTENTS_WATER, {-256, -256, 0}, {0, 256, 128})});
    edict_t *fish = Monster(V(-64, 0, 64), FLAG_SWIM);
    EXPECT_EQ(SV_StepMove(fish, V(100, 0, 0), 1), 0); // would end in the air
    ExpectOrigin(fish, V(-64, 0, 64));
    EXPECT_EQ(SV_StepMove(fish, V(-20, 0, 0), 1), 1);
    ExpectOrigin(fish, V(-84, 0, 64));
}

TEST_F(MonsterMoveTest, FlyerRisesOrSinksTowardsItsEnemy)
{
    StartWith({});
    struct case_t {
        float enemy_z;
        float z;
    } cases[] = {{0, 92}, {65, 100}, {80, 108}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.enemy_z);
        edict_t *enemy = Spawn(MOVETYPE_NONE, SOLID_NOT, V(200, 0, c.enemy_z));
        edict_t *flyer = Monster(V(0, 0, 100), FLAG_FLY);
        ED_Int(flyer, FIELD_ENEMY) = REF_FROM_EDICT(enemy);
        EXPECT_EQ(SV_StepMove(flyer, V(10, 0, 0), 1), 1);
        ExpectOrigin(flyer, V(10, 0, c.z));
        ED_Free(flyer);
        ED_Free(enemy);
    }
    // Under a low ceiling the rise is blocked; the second try goes level.
    edict_t *enemy = Spawn(MOVETYPE_NONE, SOLID_NOT, V(200, 0, 250));
    edict_t *flyer = Monster(V(0, 0, 256 - 32 - 4), FLAG_FLY);
    ED_Int(flyer, FIELD_ENEMY) = REF_FROM_EDICT(enemy);
    EXPECT_EQ(SV_StepMove(flyer, V(10, 0, 0), 1), 1);
    ExpectOrigin(flyer, V(10, 0, 220));
}

TEST_F(MonsterMoveTest, FlyerWithABadEnemyReferenceStopsTheServer)
{
    StartWith({});
    edict_t *flyer = Monster(V(0, 0, 100), FLAG_FLY);
    ED_Int(flyer, FIELD_ENEMY) = pr_edict_size + 4;
    EXPECT_SV_ERROR(SV_StepMove(flyer, V(10, 0, 0), 1), "SV_StepMove: bad entity reference");
}

TEST_F(MonsterMoveTest, StepInDirectionStepsOnlyWhenFacingCloseEnough)
{
    StartWith({});
    edict_t *m = Monster(V(0, 0, STANDING));
    EXPECT_EQ(SV_StepInDirection(m, 90, 10), 1);
    ExpectOrigin(m, V(0, 10, STANDING));
    EXPECT_FLOAT_EQ(ED_Float(m, FIELD_IDEAL_YAW), 90);

    // A slow turn from 0 towards 270 reaches 340: the step is taken back.
    edict_t *slow = Monster(V(100, 0, STANDING));
    ED_Float(slow, FIELD_YAW_SPEED) = 20;
    EXPECT_EQ(SV_StepInDirection(slow, 270, 10), 1);
    EXPECT_NEAR(EntVec(slow, FIELD_ANGLES)[YAW], 340, 0.01);
    ExpectOrigin(slow, V(100, 0, STANDING));
}

TEST_F(MonsterMoveTest, ChaseGoesDiagonallyTowardsTheGoal)
{
    StartWith({});
    struct case_t {
        float dx, dy, yaw;
    } cases[] = {{100, 100, 45}, {100, -100, 315}, {-100, 100, 135}, {-100, -100, 215}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.yaw);
        edict_t *m = Monster(V(0, 0, STANDING));
        ED_Float(m, FIELD_IDEAL_YAW) = 90; // turnaround 270 is never one of these
        edict_t *goal = Spawn(MOVETYPE_NONE, SOLID_NOT, V(c.dx, c.dy, STANDING));
        SV_PickChaseDirection(m, goal, 10);
        EXPECT_FLOAT_EQ(ED_Float(m, FIELD_IDEAL_YAW), c.yaw);
        float r = c.yaw * float(M_PI / 180);
        ExpectOrigin(m, V(std::cos(r) * 10, std::sin(r) * 10, STANDING), 1e-3f);
        ED_Free(m);
        ED_Free(goal);
    }
}

TEST_F(MonsterMoveTest, ChaseFromBetweenDirectionsKeepsTheOldDirection)
{
    StartWith({});
    edict_t *m = Monster(V(0, 0, STANDING));
    ED_Float(m, FIELD_IDEAL_YAW) = 100; // rounds down to 90
    edict_t *goal = Spawn(MOVETYPE_NONE, SOLID_NOT, V(5, -10, STANDING));
    SV_PickChaseDirection(m, goal, 10);
    EXPECT_FLOAT_EQ(ED_Float(m, FIELD_IDEAL_YAW), 90);
    ExpectOrigin(m, V(0, 10, STANDING));
}

TEST_F(MonsterMoveTest, ChaseWithNoWayOutKeepsTheRoundedDirection)
{
    // On a pillar every step would hang a corner over the drop; in mid-air
    // there is no ground at all, which marks the monster partly on ground.
    struct case_t {
        bool pillar;
        bool partial;
    } cases[] = {{true, false}, {false, true}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.pillar ? "pillar" : "mid-air");
        std::vector<LevelBox> boxes;
        if (c.pillar) boxes.push_back(Level_MakeBox(CONTENTS_SOLID, {-20, -20, 0}, {20, 20, 64}));
        StartWith(boxes);
        const vec3 start = c.pillar ? V(0, 0, 64 + STANDING) : V(0, 0, 150);
        edict_t *m = Monster(start);
        ED_Float(m, FIELD_IDEAL_YAW) = 100;
        edict_t *goal = Spawn(MOVETYPE_NONE, SOLID_NOT, V(200, 150, STANDING));
        SV_PickChaseDirection(m, goal, 8);
        EXPECT_FLOAT_EQ(ED_Float(m, FIELD_IDEAL_YAW), 90);
        ExpectOrigin(m, start);
        EXPECT_EQ((Flags(m) & FLAG_PARTIALGROUND) != 0, c.partial);
        TearDown();
        SetUp();
    }
}

TEST_F(MonsterMoveTest, ChaseWithOutOfRangeYawAndDistancesStaysDefined)
{
    // The program may store any float: a yaw beyond the integer range and a
    // goal billions of units away still give one of the chase directions.
    StartWith({});
    struct case_t {
        float yaw, dx, dy;
    } cases[] = {{1e30f, -3e9f, -4e9f}, {-1e30f, 3e9f, -5e9f}, {2e9f, -3e9f, 0}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.yaw);
        edict_t *m = Monster(V(0, 0, STANDING));
        ED_Float(m, FIELD_IDEAL_YAW) = c.yaw;
        edict_t *goal = Spawn(MOVETYPE_NONE, SOLID_NOT, V(c.dx, c.dy, STANDING));
        SV_PickChaseDirection(m, goal, 10);
        float yaw = ED_Float(m, FIELD_IDEAL_YAW);
        EXPECT_GE(yaw, 0);
        EXPECT_LT(yaw, 360);
        EXPECT_TRUE(yaw == 215 || std::fmod(yaw, 45.0f) == 0) << yaw;
        ED_Free(m);
        ED_Free(goal);
    }
}

TEST_F(MonsterMoveTest, WithinReachComparesBoxesWidenedByTheDistance)
{
    StartWith({});
    edict_t *a = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 0));
    edict_t *b = Spawn(MOVETYPE_NONE, SOLID_NOT, V(0, 0, 0));
    EntVec(a, FIELD_ABS_MIN) = V(0, 0, 0);
    EntVec(a, FIELD_ABS_MAX) = V(10, 10, 10);
    struct case_t {
        vec3 min, max;
        float distance;
        int reach;
    } cases[] = {
        {V(20, 0, 0), V(30, 10, 10), 10, 1}, // a gap of 10 on x
        {V(20, 0, 0), V(30, 10, 10), 9.9f, 0},
        {V(-30, 0, 0), V(-10, 10, 10), 10, 1}, // on the other side
        {V(0, 0, 25), V(10, 10, 30), 10, 0},   // too far above
        {V(2, 2, 2), V(8, 8, 8), 0, 1},        // inside
    };
    for (const case_t &c : cases) {
        EntVec(b, FIELD_ABS_MIN) = c.min;
        EntVec(b, FIELD_ABS_MAX) = c.max;
        EXPECT_EQ(SV_WithinReach(a, b, c.distance), c.reach) << c.min[0] << " " << c.min[2];
    }
}

} // namespace
