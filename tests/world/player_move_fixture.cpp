/*
 * Sets up the player movement code with no server frame around it: tests load a level as entry 0
 * of the physics entities, place the player in the player_move record and run single commands on
 * it. SetUp resets that shared state before each test and TearDown after it.
 */
#include "player_move_fixture.h"

LevelBuilder PM_Room()
{
    LevelBuilder b;
    b.Room({-512, -512, 0}, {512, 512, 256}, 16);
    return b;
}

std::vector<uint8_t> PM_ReplacePlane(const LevelDescription &desc, int type, float dist,
                                     const vec3 &normal, const vec3 &through)
{
    MapLumps map = MapLumps::Split(CompileOrFail(desc));
    int replaced = 0;
    for (int i = 0; i < map.Count(LUMP_PLANES); i++)
        map.Edit<map_plane_t>(LUMP_PLANES, i, Map_ReadPlane, Map_WritePlane, [&](map_plane_t &p) {
            // Only an axial plane facing the positive way at exactly this distance matches.
            if (p.type != type || p.normal[type] != 1 || p.dist != dist) return;
            for (int k = 0; k < 3; k++)
                p.normal[k] = normal[k];
            p.dist = Vec_Dot(normal, through);
            // The normal is no longer along an axis, so the type must not let distance tests read
            // a single coordinate.
            p.type = PLANE_ANYX;
            replaced++;
        });
    // No match or several would leave a level other than the one the test describes.
    EXPECT_EQ(replaced, 1);
    return map.Join();
}

void PlayerMoveTest::SetUp()
{
    MapTest::SetUp();
    PM_SetupBoxHull();
    PM_ResetState();
    move_vars = move_vars_t{800, 100, 320, 500, 10, 0.7f, 10, 4, 4, 1};
}

void PlayerMoveTest::TearDown()
{
    PM_ResetState();
    MapTest::TearDown();
}

void PlayerMoveTest::LoadLevel(const LevelDescription &desc)
{
    LoadLevelBytes(CompileOrFail(desc));
}

void PlayerMoveTest::LoadLevelBytes(const std::vector<uint8_t> &bytes)
{
    Mod_InvalidateAll(); // a second level in one test replaces the first
    world = LoadMap("maps/pm.bsp", bytes);
    ASSERT_NE(world, nullptr);
    player_move.phys_ents[0] = phys_ent_t{};
    player_move.phys_ents[0].model = world;
    player_move.phys_ent_count = 1;
}

void PlayerMoveTest::AddBox(const vec3 &origin, const vec3 &mins, const vec3 &maxs)
{
    phys_ent_t &entry = player_move.phys_ents[player_move.phys_ent_count];
    entry = phys_ent_t{};
    entry.origin = origin;
    entry.mins = mins;
    entry.maxs = maxs;
    // Tells entries apart in results: the first box, entry 1, gets 41.
    entry.info = 40 + player_move.phys_ent_count;
    player_move.phys_ent_count++;
}

void PlayerMoveTest::Place(const vec3 &origin, const vec3 &velocity)
{
    player_move.origin = origin;
    player_move.velocity = velocity;
    player_move.angles = vec3{};
}

void PlayerMoveTest::Run(int msec, int forward, int side, int up, int buttons)
{
    move_command_t &cmd = player_move.command;
    cmd = move_command_t{};
    cmd.msec = uint8_t(msec);
    // The new command starts zeroed, so without this a player turned by the test would face yaw 0
    // again.
    cmd.angles = player_move.angles;
    cmd.forward_move = int16_t(forward);
    cmd.side_move = int16_t(side);
    cmd.up_move = int16_t(up);
    cmd.buttons = uint8_t(buttons);
    PM_RunMove();
}
