// Walking, friction, jumping, ground detection and stepping, checked against
// figures worked out by hand from the movement rules.
#include <cmath>

#include "player_move_fixture.h"

namespace
{

constexpr float EPS = 1e-3f;

class PlayerWalkTest : public PlayerMoveTest
{
  protected:
    void SetUp() override
    {
        PlayerMoveTest::SetUp();
        LoadLevel(PM_Room().Build());
    }
};

// From rest, forward 320 at 50 ms: accelerate adds min(10 x 0.05 x 320, 320) =
// 160. Next command: friction takes max(160, 100) x 4 x 0.05 = 32, leaving
// 128, and accelerating adds min(160, 320 - 128) = 160, giving 288. The player
// covers 160 x 0.05 + 288 x 0.05 = 22.4 units and stays on the floor.
TEST_F(PlayerWalkTest, GroundAccelerationAndFrictionFromRest)
{
    Place(V(0, 0, PM_STANDING));
    Run(50, 320);
    EXPECT_NEAR(player_move.velocity[0], 160, EPS);
    EXPECT_NEAR(player_move.origin[0], 8, EPS);
    Run(50, 320);
    EXPECT_NEAR(player_move.velocity[0], 288, EPS);
    EXPECT_NEAR(player_move.origin[0], 22.4f, EPS);
    EXPECT_EQ(player_move.velocity[1], 0);
    EXPECT_EQ(player_move.velocity[2], 0);
    EXPECT_NEAR(player_move.origin[2], PM_STANDING, EPS);
    EXPECT_EQ(pm_on_ground, 0);
    EXPECT_EQ(pm_water_level, 0);
    EXPECT_EQ(pm_water_type, CONTENTS_EMPTY);
}

// The wish speed is capped at max_speed; one 100 ms command of acceleration
// reaches min(10 x 0.1 x 320, 320) = 320.
TEST_F(PlayerWalkTest, WishSpeedIsCappedAtMaxSpeed)
{
    Place(V(0, 0, PM_STANDING));
    Run(100, 800);
    EXPECT_NEAR(player_move.velocity[0], 320, EPS);
    EXPECT_NEAR(player_move.origin[0], 32, EPS);
    // Direction vectors come from the record's angles, then the command's
    // angles replace them: strafing right at yaw 90 moves along +x.
    Place(V(0, 0, PM_STANDING));
    player_move.angles = V(0, 90, 0);
    Run(100, 0, 200);
    EXPECT_NEAR(player_move.velocity[0], 200, EPS);
    EXPECT_NEAR(player_move.velocity[1], 0, EPS);
    EXPECT_NEAR(player_move.angles[YAW], 90, EPS);
}

struct friction_case_t {
    float speed;
    float expected; // after one 100 ms command without keys
};

// Ground friction at 100 ms: drop = max(speed, stop_speed 100) x 4 x 0.1.
TEST_F(PlayerWalkTest, FrictionAndStopSpeed)
{
    const friction_case_t cases[] = {
        {200, 120}, // 200 - 80
        {50, 10},   // below stop speed: 50 - 40
        {30, 0},    // the drop exceeds the speed
        {0.5f, 0},  // below 1 unit/s: stopped at once
    };
    for (const friction_case_t &c : cases) {
        Place(V(0, 0, PM_STANDING), V(c.speed, 0, 0));
        Run(100);
        EXPECT_NEAR(player_move.velocity[0], c.expected, EPS) << "speed " << c.speed;
    }
}

// Over the edge of a drop (nothing within 34 units under a point 16 units
// ahead at the feet) friction doubles: 200 - 200 x 8 x 0.1 = 40.
TEST_F(PlayerWalkTest, FrictionDoublesAtADropOff)
{
    LoadLevel(PM_Room().Box(CONTENTS_SOLID, {-512, -512, 0}, {0, 512, 64}).Build());
    const float ledge = 64 + PM_STANDING;
    Place(V(4, 0, ledge), V(200, 0, 0)); // half over the edge, moving out
    Run(100);
    EXPECT_NEAR(player_move.velocity[0], 40, EPS);
    Place(V(-64, 0, ledge), V(200, 0, 0)); // well back from it
    Run(100);
    EXPECT_NEAR(player_move.velocity[0], 120, EPS);
}

// An airborne player at 10 ms loses 2 x 800 x 0.01 = 16 units/s; air control
// gains at most 30 along the wish direction, in steps of the uncapped wish
// speed: accelerate 1 gives 1 x 320 x 0.01 = 3.2 per pass, two passes.
TEST_F(PlayerWalkTest, AirborneGravityAndAirControl)
{
    Place(V(0, 0, 128));
    Run(10);
    EXPECT_NEAR(player_move.velocity[2], -16, EPS);
    EXPECT_NEAR(player_move.origin[2], 128 - 0.16f, EPS);
    EXPECT_EQ(pm_on_ground, -1);

    Place(V(0, 0, 128));
    Run(10, 320);
    EXPECT_NEAR(player_move.velocity[0], 30, EPS); // min(10 x 320 x 0.01, 30), then nothing
    Place(V(0, 0, 128));
    move_vars.accelerate = 1;
    Run(10, 320);
    EXPECT_NEAR(player_move.velocity[0], 6.4f, EPS);
    Place(V(0, 0, 128));
    move_vars.entity_gravity = 0.5f;
    Run(10);
    EXPECT_NEAR(player_move.velocity[2], -8, EPS);
}

// Rising faster than 180 units/s is never on ground, even touching a floor.
TEST_F(PlayerWalkTest, FastUpwardSpeedIsNeverOnGround)
{
    Place(V(0, 0, PM_STANDING), V(0, 0, 200));
    Run(10);
    EXPECT_EQ(pm_on_ground, -1);
    EXPECT_NEAR(player_move.velocity[2], 184, EPS);
    EXPECT_NEAR(player_move.origin[2], PM_STANDING + 1.84f, EPS);

    Place(V(0, 0, PM_STANDING), V(0, 0, 170));
    Run(10);
    EXPECT_EQ(pm_on_ground, 0);
    EXPECT_EQ(player_move.velocity[2], 0);
    EXPECT_NEAR(player_move.origin[2], PM_STANDING, EPS);
}

// Holding jump jumps once; the button must be released for the next jump.
// msec 0 moves nothing, so a jump shows as exactly 270.
TEST_F(PlayerWalkTest, JumpHeldAndReleased)
{
    Place(V(0, 0, PM_STANDING));
    Run(0, 0, 0, 0, MOVE_BUTTON_JUMP);
    EXPECT_EQ(player_move.velocity[2], 270);
    EXPECT_EQ(pm_on_ground, -1);
    EXPECT_TRUE(player_move.old_buttons & MOVE_BUTTON_JUMP);

    Place(V(0, 0, PM_STANDING)); // landed, button still held
    Run(0, 0, 0, 0, MOVE_BUTTON_JUMP);
    EXPECT_EQ(player_move.velocity[2], 0);
    EXPECT_EQ(pm_on_ground, 0);

    Run(0); // released
    EXPECT_FALSE(player_move.old_buttons & MOVE_BUTTON_JUMP);
    Run(0, 0, 0, 0, MOVE_BUTTON_JUMP);
    EXPECT_EQ(player_move.velocity[2], 270);

    // A dead player cannot jump, and holds the button as pressed.
    Place(V(0, 0, PM_STANDING));
    player_move.old_buttons = 0;
    player_move.dead = 1;
    Run(0, 0, 0, 0, MOVE_BUTTON_JUMP);
    EXPECT_EQ(player_move.velocity[2], 0);
    EXPECT_TRUE(player_move.old_buttons & MOVE_BUTTON_JUMP);

    // No jumping in the air.
    player_move.dead = 0;
    player_move.old_buttons = 0;
    Place(V(0, 0, 128));
    Run(0, 0, 0, 0, MOVE_BUTTON_JUMP);
    EXPECT_EQ(player_move.velocity[2], 0);
}

struct step_case_t {
    int32_t height;
    float x, z; // where a 100 ms command at 320 units/s from x = 30 ends
};

// A step of 16 is climbed (up 18, across, down 18 onto its top); one of 24
// stops the player in front of it, on the floor.
TEST_F(PlayerMoveTest, StepsOf16AreClimbedAndOf24AreNot)
{
    const step_case_t cases[] = {
        {16, 62, 16 + PM_STANDING},
        {24, 48 - DIST_EPSILON, PM_STANDING},
    };
    for (const step_case_t &c : cases) {
        LoadLevel(PM_Room().Box(CONTENTS_SOLID, {64, -512, 0}, {512, 512, c.height}).Build());
        Place(V(30, 0, PM_STANDING), V(320, 0, 0));
        Run(100, 320);
        EXPECT_NEAR(player_move.origin[0], c.x, EPS) << "step " << c.height;
        EXPECT_NEAR(player_move.origin[2], c.z, EPS) << "step " << c.height;
        EXPECT_EQ(pm_on_ground, 0) << "step " << c.height;
    }
}

// The hull-1 plane z = height of a level, tilted to normal z = nz about the
// line x = pivot_x on it; its x normal has the sign `lean`.
std::vector<uint8_t> TiltedPlane(const LevelDescription &desc, float height, float nz,
                                 float pivot_x, float lean)
{
    return PM_ReplacePlane(desc, PLANE_Z, height, V(lean * std::sqrt(1 - nz * nz), 0, nz),
                           V(pivot_x, 0, height));
}

// Only the hull-1 floor plane under the player is tilted, through (0, 0, 24).
std::vector<uint8_t> TiltedFloor(float nz)
{
    return TiltedPlane(PM_Room().Build(), 24, nz, 0, 1);
}

// Ground is a plane whose normal has z of at least 0.7, compared as a double:
// 0.7f itself lies below 0.7 and is not ground; the next float above it is.
const float JUST_BELOW_07 = 0.7f, JUST_ABOVE_07 = std::nextafter(0.7f, 1.0f);

TEST_F(PlayerMoveTest, GroundPlaneNeedsNormalZOfAtLeast07)
{
    const struct {
        float nz;
        int ground;
    } cases[] = {{0.8f, 0}, {JUST_ABOVE_07, 0}, {JUST_BELOW_07, -1}, {0.6f, -1}};
    for (const auto &c : cases) {
        LoadLevelBytes(TiltedFloor(c.nz));
        Place(V(0, 0, 24.5f));
        Run(0);
        EXPECT_EQ(pm_on_ground, c.ground) << "normal z " << c.nz;
    }
}

// A 16-unit step whose top (hull 1: z 40 from x 48 on) is tilted up away from
// the player. Walking into it at 320 for 30 ms: the slide at floor level
// stops at the step's face, x 48 - 1/32; after the step up the player slides
// up the slope, and the trace down lands on it. With a normal z of ground
// the stepped move counts and the player ends past the face; with 0.7f it
// is no ground to step down onto and the slide at floor level stands.
TEST_F(PlayerMoveTest, StepDownNeedsAGroundPlane)
{
    const LevelDescription desc =
        PM_Room().Box(CONTENTS_SOLID, {64, -512, 0}, {512, 512, 16}).Build();
    for (float nz : {JUST_ABOVE_07, JUST_BELOW_07}) {
        LoadLevelBytes(TiltedPlane(desc, 40, nz, 48, -1));
        Place(V(40, 0, PM_STANDING), V(320, 0, 0));
        Run(30, 320);
        SCOPED_TRACE(testing::Message() << "normal z " << nz);
        if (nz == JUST_BELOW_07) {
            EXPECT_NEAR(player_move.origin[0], 48 - DIST_EPSILON, EPS);
            EXPECT_NEAR(player_move.origin[2], PM_STANDING, EPS);
        } else {
            EXPECT_GT(player_move.origin[0], 49);
            EXPECT_GT(player_move.origin[2], 41);
        }
    }
}

} // namespace
