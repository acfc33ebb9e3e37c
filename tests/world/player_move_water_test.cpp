// Swimming, sinking, jumping out of water, flying and spectators.
#include "player_move_fixture.h"

namespace
{

constexpr float EPS = 1e-3f;

// A pool 48 deep for x < 0 and solid ground level with its surface for x >= 0.
LevelDescription Pool(int32_t liquid)
{
    return PM_Room()
        .Box(liquid, {-512, -512, 0}, {0, 512, 48})
        .Box(CONTENTS_SOLID, {0, -512, 0}, {512, 512, 48})
        .Build();
}

// At z 30 the feet (7) and waist (34) are in the pool, the eyes (52) are not.
constexpr float WAIST_DEEP = 30;

class PlayerWaterTest : public PlayerMoveTest
{
  protected:
    void SetUp() override
    {
        PlayerMoveTest::SetUp();
        LoadLevel(Pool(CONTENTS_WATER));
    }
};

TEST_F(PlayerWaterTest, WaterLevelsFromFeetWaistAndEyes)
{
    const struct {
        float z;
        int level;
    } cases[] = {{80, 0}, {50, 1}, {WAIST_DEEP, 2}, {200, 0}};
    for (const auto &c : cases) {
        Place(V(-256, 0, c.z));
        Run(0);
        EXPECT_EQ(pm_water_level, c.level) << "z " << c.z;
        EXPECT_EQ(pm_water_type, c.level ? CONTENTS_WATER : CONTENTS_EMPTY) << "z " << c.z;
    }
    LoadLevel(PM_Room().Box(CONTENTS_SLIME, {-512, -512, 0}, {512, 512, 128}).Build());
    Place(V(0, 0, 64));
    Run(0);
    EXPECT_EQ(pm_water_level, 3);
    EXPECT_EQ(pm_water_type, CONTENTS_SLIME);
}

// With no key pressed the wish velocity is (0, 0, -60); times 0.7 that is a
// wish speed of 42, reached at once (10 x 0.1 x 42), and 4.2 units of sinking.
TEST_F(PlayerWaterTest, SinksWithNoKeyPressed)
{
    Place(V(-256, 0, WAIST_DEEP));
    Run(100);
    EXPECT_NEAR(player_move.velocity[2], -42, EPS);
    EXPECT_NEAR(player_move.origin[2], WAIST_DEEP - 4.2f, EPS);
    EXPECT_EQ(player_move.velocity[0], 0);

    // Swimming up: wish (0, 0, 100) x 0.7 = 70.
    Place(V(-256, 0, WAIST_DEEP));
    Run(100, 0, 0, 100);
    EXPECT_NEAR(player_move.velocity[2], 70, EPS);
}

// Water friction: speed x 4 x level x frame time, 100 x 4 x 2 x 0.1 = 80.
TEST_F(PlayerWaterTest, WaterFrictionScalesWithTheLevel)
{
    Place(V(-256, 0, WAIST_DEEP), V(0, 100, 0));
    Run(100, 0, 0, 1); // a key pressed, so no sinking; up 1 x 0.7 adds 0.7 on z
    EXPECT_NEAR(player_move.velocity[1], 20, EPS);
}

TEST_F(PlayerMoveTest, SwimmingUpSpeedDependsOnTheLiquid)
{
    const struct {
        int32_t liquid;
        float speed;
    } cases[] = {{CONTENTS_WATER, 100}, {CONTENTS_SLIME, 80}, {CONTENTS_LAVA, 50}};
    for (const auto &c : cases) {
        LoadLevel(Pool(c.liquid));
        Place(V(-256, 0, WAIST_DEEP));
        Run(0, 0, 0, 0, MOVE_BUTTON_JUMP);
        EXPECT_EQ(player_move.velocity[2], c.speed) << "contents " << c.liquid;
        EXPECT_EQ(pm_on_ground, -1);
    }
}

// Waist-deep, facing the pool's edge: solid 24 units ahead at z + 8 and empty
// at z + 32 throw the player out at 50 forward and 310 up.
TEST_F(PlayerWaterTest, WaterJumpOutOverTheEdge)
{
    Place(V(-20, 0, WAIST_DEEP));
    Run(10);
    EXPECT_NEAR(player_move.velocity[0], 50, EPS);
    EXPECT_NEAR(player_move.velocity[2], 310, EPS);
    EXPECT_EQ(player_move.water_jump_time, 2);
    // Friction and acceleration are off; the 10 ms step is taken as thrown.
    EXPECT_NEAR(player_move.origin[0], -19.5f, EPS);
    EXPECT_NEAR(player_move.origin[2], WAIST_DEEP + 3.1f, EPS);
    // The jump bit it sets is cleared at once when the button is not held.
    EXPECT_FALSE(player_move.old_buttons & MOVE_BUTTON_JUMP);

    // Holding jump runs the water-jump clock down instead of swimming up.
    Place(V(-20, 0, WAIST_DEEP));
    player_move.water_jump_time = 0;
    Run(10, 0, 0, 0, MOVE_BUTTON_JUMP);
    EXPECT_TRUE(player_move.old_buttons & MOVE_BUTTON_JUMP);
    EXPECT_NEAR(player_move.water_jump_time, 2 - 0.01f, EPS);

    // Facing away from the edge, or falling fast, no throw.
    Place(V(-20, 0, WAIST_DEEP));
    player_move.water_jump_time = 0;
    player_move.angles = V(0, 180, 0);
    Run(10);
    EXPECT_EQ(player_move.water_jump_time, 0);
    Place(V(-20, 0, WAIST_DEEP), V(0, 0, -200));
    Run(10);
    EXPECT_EQ(player_move.water_jump_time, 0);
    EXPECT_LT(player_move.velocity[2], 0);

    // Only waist-deep: with the eyes under water too (level 3) the same kind
    // of edge, solid at z + 8 and open at z + 32, throws nobody out.
    LoadLevel(PM_Room()
                  .Box(CONTENTS_WATER, {-512, -512, 0}, {0, 512, 72})
                  .Box(CONTENTS_SOLID, {0, -512, 0}, {512, 512, 56})
                  .Build());
    Place(V(-20, 0, 45));
    Run(10);
    EXPECT_EQ(pm_water_level, 3);
    EXPECT_EQ(player_move.water_jump_time, 0);
}

// Fly mode: jump sets 90 up, friction acts in the air (max(90, 100) x 4 x 0.1
// = 40) and there is no gravity.
TEST_F(PlayerMoveTest, FlyModeHasFrictionButNoGravity)
{
    LoadLevel(PM_Room().Build());
    player_move.fly_mode = 1;
    Place(V(0, 0, 100));
    Run(100, 0, 0, 0, MOVE_BUTTON_JUMP);
    EXPECT_NEAR(player_move.velocity[2], 50, EPS);
    EXPECT_NEAR(player_move.origin[2], 105, EPS);

    // Flying forward uses the full wish speed: 10 x 0.1 x 320.
    Place(V(0, 0, 100));
    Run(100, 320);
    EXPECT_NEAR(player_move.velocity[0], 320, EPS);
    EXPECT_EQ(player_move.velocity[2], 0);
}

class SpectatorTest : public PlayerMoveTest
{
  protected:
    void SetUp() override
    {
        PlayerMoveTest::SetUp();
        LoadLevel(PM_Room().Box(CONTENTS_SOLID, {-64, -64, 0}, {64, 64, 128}).Build());
        player_move.spectator = 1;
    }
};

// Releasing every key: friction max(100, 100) x 4 x 1.5 x 0.1 = 60 takes the
// speed to 40, but the position does not change.
TEST_F(SpectatorTest, CoastingSpectatorStaysInPlace)
{
    Place(V(0, 0, 64), V(100, 0, 0));
    pm_on_ground = 5;
    pm_water_level = 3;
    Run(100);
    EXPECT_NEAR(player_move.velocity[0], 40, EPS);
    EXPECT_EQ(player_move.origin[0], 0);
    EXPECT_EQ(player_move.origin[2], 64);
    // Nothing of the player's ground or water state is touched.
    EXPECT_EQ(pm_on_ground, 5);
    EXPECT_EQ(pm_water_level, 3);
}

// A spectator's wish speed is capped at 500; it passes through solid.
TEST_F(SpectatorTest, SpectatorFliesThroughSolid)
{
    Place(V(0, 0, 64)); // inside the block
    Run(100, 1000, 0, 0);
    EXPECT_NEAR(player_move.velocity[0], 500, EPS);
    EXPECT_NEAR(player_move.origin[0], 50, EPS);
    EXPECT_EQ(player_move.origin[2], 64);

    // Looking down 90 degrees, forward is straight down; up move adds to z.
    Place(V(0, 0, 64));
    player_move.angles = V(90, 0, 0);
    Run(100, 100, 0, 0);
    EXPECT_NEAR(player_move.velocity[2], -100, EPS);
    Place(V(0, 0, 64));
    Run(100, 0, 0, 100);
    EXPECT_NEAR(player_move.velocity[2], 100, EPS);
}

} // namespace
