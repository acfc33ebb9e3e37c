// The rules of the slide move that predicting clients follow step for step:
// clipping against the velocity the slide started with, the crease of two
// planes taken from the clipped velocity, and the start velocity restored
// while a water jump lasts.
#include <cmath>

#include "player_move_fixture.h"

namespace
{

constexpr float EPS = 1e-3f;
constexpr float DIAGONAL = 0.70710678f; // 1 / sqrt(2)

class PlayerSlideTest : public PlayerMoveTest
{
  protected:
    void SetUp() override
    {
        PlayerMoveTest::SetUp();
        move_vars.gravity = 0; // the slides below stay level in mid-air
    }
};

// A wall at 45 degrees (hull 1: solid where x + y >= -16) meeting a wall
// along x (hull 1: solid where y >= 120) at 135 degrees. Moving (-200, 600)
// the player hits the diagonal, slides up it at (-400, 400), then meets the
// second wall. The clip there is of the slide's start velocity: (-200, 0),
// which leads away from the diagonal, so the player slides on at 200 units a
// second. Clipping the velocity it had along the diagonal would give 400.
TEST_F(PlayerSlideTest, EachClipIsOfTheVelocityTheSlideStartedWith)
{
    const LevelDescription desc = PM_Room()
                                      .Box(CONTENTS_SOLID, {0, -512, 0}, {512, 512, 256})
                                      .Box(CONTENTS_SOLID, {-512, 136, 0}, {512, 512, 256})
                                      .Build();
    LoadLevelBytes(PM_ReplacePlane(desc, PLANE_X, -16, V(DIAGONAL, DIAGONAL, 0), V(-16, 0, 0)));
    // The level is as described: the diagonal, then the wall along x.
    player_trace_t t = PM_TraceBox(V(-100, 60, 120), V(-80, 80, 120));
    ASSERT_LT(t.fraction, 1);
    ASSERT_NEAR(t.plane_normal[0], -DIAGONAL, EPS);
    ASSERT_NEAR(t.plane_normal[1], -DIAGONAL, EPS);
    t = PM_TraceBox(V(-300, 100, 120), V(-300, 140, 120));
    ASSERT_NEAR(t.plane_normal[1], -1, EPS);

    Place(V(-100, 60, 120), V(-200, 600, 0));
    Run(255);
    EXPECT_NEAR(player_move.velocity[0], -200, EPS);
    EXPECT_EQ(player_move.velocity[1], 0);
    EXPECT_EQ(player_move.velocity[2], 0);
    EXPECT_NEAR(player_move.origin[1], 120 - DIST_EPSILON, EPS);
    // 0.06 s to the diagonal, 0.06 s up it to x -136, 0.135 s along the wall.
    EXPECT_NEAR(player_move.origin[0], -136 - 200 * 0.135f, 0.5f);
    ASSERT_EQ(player_move.touch_count, 2);
}

// Into the corner of two walls, rising at 0.05 units a second: the first
// clip already takes the rise (a component within 0.1 becomes 0), the crease
// of the two walls is vertical and is taken from the clipped velocity, so the
// player stops dead in the corner. The crease of the start velocity would
// keep the rise.
TEST_F(PlayerSlideTest, TheCreaseOfTwoWallsFollowsTheClippedVelocity)
{
    LoadLevel(PM_Room().Build());
    Place(V(440, 460, 120), V(300, 300, 0.05f));
    Run(255);
    EXPECT_NEAR(player_move.origin[0], 496 - DIST_EPSILON, EPS);
    EXPECT_NEAR(player_move.origin[1], 496 - DIST_EPSILON, EPS);
    EXPECT_EQ(player_move.velocity[0], 0);
    EXPECT_EQ(player_move.velocity[1], 0);
    EXPECT_EQ(player_move.velocity[2], 0);
}

// A pool 48 deep for x < 0 and its edge, solid up to the surface, for x >= 0.
LevelDescription Pool()
{
    return PM_Room()
        .Box(CONTENTS_WATER, {-512, -512, 0}, {0, 512, 48})
        .Box(CONTENTS_SOLID, {0, -512, 0}, {512, 512, 48})
        .Build();
}

// Thrown out of the water 4 units short of the edge, the player rises into
// the edge's face (hull 1: x -16) long before it clears its top (z 72).
// While the water jump lasts every slide ends with the velocity it started
// with, so the 50 units a second forward outlast the face and carry the
// player onto the edge; clipped away at the face they would not.
TEST_F(PlayerMoveTest, AWaterJumpKeepsPushingAtTheEdgeUntilItClimbsOut)
{
    LoadLevel(Pool());
    Place(V(-20, 0, 30));
    Run(10);
    ASSERT_EQ(player_move.water_jump_time, 2);
    bool pushed_at_the_face = false;
    for (int n = 0; n < 100 && player_move.water_jump_time != 0; n++) {
        Run(10);
        if (player_move.origin[2] >= 72) continue;
        pushed_at_the_face = pushed_at_the_face || player_move.touch_count > 0;
        if (player_move.water_jump_time != 0) {
            EXPECT_NEAR(player_move.velocity[0], 50, EPS) << "command " << n;
        }
    }
    EXPECT_TRUE(pushed_at_the_face);
    for (int n = 0; n < 100; n++)
        Run(10);
    EXPECT_GT(player_move.origin[0], -16);
    EXPECT_NEAR(player_move.origin[2], 72 + DIST_EPSILON, EPS) << "standing on the edge";
    EXPECT_EQ(pm_on_ground, 0);
}

} // namespace
