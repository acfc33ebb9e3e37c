// Players on the demo level through the client library: joining, walking,
// the server's refusals and checks, and time-outs.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>
#include <gtest/gtest.h>

#include "support/play_fixture.h"
#include "support/key_files.h"
#include "world/map_format.h"
#include "world/player_move.h"
#include "world/physics.h"
#include "world/model.h"

namespace
{

constexpr size_t npos = std::string::npos;

// The deathmatch spots of the demo level, where players spawn in turn.
constexpr float SPAWN_SPOTS[][2] = {{-896, -384}, {-896, 384}, {896, 384}, {384, -448}};
constexpr float SPAWN_HEIGHT = 24;

bool AtASpawnSpot(const vec3 &origin)
{
    for (const auto &spot : SPAWN_SPOTS)
        if (std::abs(origin[0] - spot[0]) < 0.5 && std::abs(origin[1] - spot[1]) < 0.5 &&
            std::abs(origin[2] - SPAWN_HEIGHT) < 1)
            return true;
    return false;
}

// A direction from each spawn spot of the demo level with a second of open
// floor ahead (no wall, no pool): towards the middle line of room A, and in
// room B away from the pool.
float OpenYaw(const vec3 &spot)
{
    if (spot[0] < 0) return spot[1] < 0 ? 90 : 270;
    return spot[1] > 0 ? 180 : 90;
}

// The same commands run through the server's own player movement over an
// open floor: the floor of the demo level at z 0, seen as a hull-1 plane at
// 24 and a hull-0 plane at 0 with solid below. Gives where the player ends.
vec3 OwnMovementEnd(const cl_state_t &cl, const vec3 &start, float yaw,
                    const std::vector<int> &forward_msec, const std::vector<int> &standing_msec)
{
    static plane_t planes[2] = {{{{0, 0, 1}}, 24, PLANE_Z, 0, {}},
                                {{{0, 0, 1}}, 0, PLANE_Z, 0, {}}};
    static clip_node_t nodes[2] = {{0, {CONTENTS_EMPTY, CONTENTS_SOLID}},
                                   {1, {CONTENTS_EMPTY, CONTENTS_SOLID}}};
    static model_t floor{};
    floor.hulls[0] = clip_hull_t{&nodes[1], planes, 0, 0, vec3{}, vec3{}, true};
    floor.hulls[1] = clip_hull_t{&nodes[0], planes, 0, 0, vec3{}, vec3{}, true};
    const float *vars = cl.server.move_vars;
    move_vars = move_vars_t{vars[0], vars[1], vars[2], vars[3], vars[4],
                            vars[5], vars[6], vars[7], vars[8], 1};
    PM_ResetState();
    player_move.origin = start;
    player_move.phys_ent_count = 1;
    player_move.phys_ents[0].model = &floor;
    auto run = [&](int msec, int forward) {
        player_move.command = Move(yaw, forward);
        player_move.command.msec = uint8_t(msec);
        player_move.angles = player_move.command.angles;
        PM_RunMove();
    };
    for (int msec : forward_msec)
        run(msec, CL_FORWARD_SPEED);
    for (int msec : standing_msec)
        run(msec, 0);
    const vec3 end = player_move.origin;
    PM_ResetState();
    return end;
}

class PlayersJoin : public PlayServer
{
  protected:
    static void SetUpTestSuite() { StartServer({"+developer", "1", "+timeout", "3"}); }
};

TEST_F(PlayersJoin, AClientJoinsAndTheConsoleAnnouncesIt)
{
    PlayClient ann("ann");
    ASSERT_TRUE(Join(&ann));
    EXPECT_EQ(ann.State().server.level_name, "Korvath Arena");
    EXPECT_TRUE(server_->WaitFor("Client ann connected\n")) << server_->Output();
    EXPECT_TRUE(server_->WaitFor("ann entered the game\n")) << server_->Output();
    // The world comes in: the player's own entity is in the frames it is sent.
    ASSERT_TRUE(Play({&ann}, 5, [&ann] {
        const cl_frame_t *frame = CL_LatestFrame(&ann.State());
        return frame && frame->players[ann.Slot()].present;
    }));
}

TEST_F(PlayersJoin, TwoClientsJoinAtOnce)
{
    PlayClient bea("bea"), cal("cal");
    std::string text;
    ASSERT_EQ(bea.Connect(port_, keys_, base_, &text), CL_CONNECT_ACCEPTED) << text;
    ASSERT_EQ(cal.Connect(port_, keys_, base_, &text), CL_CONNECT_ACCEPTED) << text;
    ASSERT_TRUE(Play({&bea, &cal}, 10, [&] { return bea.InGame() && cal.InGame(); }))
        << server_->Output();
    EXPECT_NE(bea.Slot(), cal.Slot());
    EXPECT_TRUE(server_->WaitFor("bea entered the game\n")) << server_->Output();
    EXPECT_TRUE(server_->WaitFor("cal entered the game\n")) << server_->Output();
    // Each is told of the other's slot and name.
    ASSERT_TRUE(Play({&bea, &cal}, 5, [&] {
        return std::string(CL_PlayerName(&bea.State(), cal.Slot())) == "cal" &&
               std::string(CL_PlayerName(&cal.State(), bea.Slot())) == "bea";
    }));
}

TEST_F(PlayersJoin, ASecondOfRunningGoesAsFarAsTheMovementRulesSay)
{
    PlayClient dan("dan");
    ASSERT_TRUE(Join(&dan));
    Play({&dan}, 1); // the spawn may still drop the player onto the floor
    const int entity = dan.Slot() + 1;
    vec3 start, end;
    ASSERT_TRUE(EdictOrigin(entity, &start)) << server_->Output();
    ASSERT_TRUE(AtASpawnSpot(start)) << start[0] << " " << start[1] << " " << start[2];
    const float yaw = OpenYaw(start);
    std::vector<int> forward, standing;
    Play({&dan}, 3, nullptr, [&](PlayClient *client) {
        const int msec = CL_CommandMilliseconds(client->Commands());
        const bool running = forward.size() < size_t(CL_COMMANDS_PER_SECOND);
        (running ? forward : standing).push_back(msec);
        return Move(yaw, running ? CL_FORWARD_SPEED : 0);
    });
    ASSERT_TRUE(EdictOrigin(entity, &end)) << server_->Output();
    const vec3 own = OwnMovementEnd(dan.State(), start, yaw, forward, standing);
    const double radians = yaw * M_PI / 180;
    const double along =
        (own[0] - start[0]) * std::cos(radians) + (own[1] - start[1]) * std::sin(radians);
    ASSERT_GT(along, 200); // a full second at the demo's speeds
    // Where the server's movement put the player, as "edict" prints it (one
    // decimal), and the same movement run here agree to the coordinate step.
    EXPECT_NEAR(end[0], own[0], 0.125) << "from " << start[0] << " " << start[1];
    EXPECT_NEAR(end[1], own[1], 0.125) << "from " << start[0] << " " << start[1];
    EXPECT_NEAR(end[2], start[2], 1);
}

TEST_F(PlayersJoin, BadKeysAndBadMovesAreRefusedWhileAnotherPlaysOn)
{
    PlayClient eve("eve");
    ASSERT_TRUE(Join(&eve));
    std::string text;

    PlayClient fay("fay"); // keys of another server
    EXPECT_EQ(fay.Connect(port_, Test_FreshKeys(), base_, &text), CL_CONNECT_REFUSED);
    EXPECT_NE(
        text.find("\nBad challenge.\n\nYour client is not authorised to connect to this server.\n"),
        npos)
        << text;

    PlayClient gil("gil"); // the right keys, a build this server does not accept
    key_material_t other_build = keys_;
    auto accepted = [&](uint32_t checksum) {
        return std::find(std::begin(keys_.build_checksums), std::end(keys_.build_checksums),
                         checksum) != std::end(keys_.build_checksums);
    };
    while (accepted(other_build.build_checksums[0]))
        other_build.build_checksums[0]++;
    text.clear();
    EXPECT_EQ(gil.Connect(port_, other_build, base_, &text), CL_CONNECT_REFUSED);
    EXPECT_NE(text.find("\nBad challenge.\n"), npos) << text;

    // A wrong check byte: the moves are not run, the client stays.
    PlayClient hal("hal");
    ASSERT_TRUE(Join(&hal, {&eve}));
    Play({&eve, &hal}, 0.5);
    vec3 before, after;
    ASSERT_TRUE(EdictOrigin(hal.Slot() + 1, &before));
    hal.Session().spoil_check_byte = true;
    const float yaw = OpenYaw(before);
    Play({&eve, &hal}, 1, nullptr, [yaw](PlayClient *) { return Move(yaw, CL_FORWARD_SPEED); });
    ASSERT_TRUE(EdictOrigin(hal.Slot() + 1, &after));
    EXPECT_NEAR(after[0], before[0], 0.5);
    EXPECT_NEAR(after[1], before[1], 0.5);
    EXPECT_TRUE(server_->WaitFor("Failed command checksum for hal(")) << server_->Output();
    EXPECT_FALSE(hal.Disconnected());

    // The same moves with their right check byte are run.
    hal.Session().spoil_check_byte = false;
    Play({&eve, &hal}, 1, nullptr, [yaw](PlayClient *) { return Move(yaw, CL_FORWARD_SPEED); });
    ASSERT_TRUE(EdictOrigin(hal.Slot() + 1, &after));
    EXPECT_GT(std::hypot(after[0] - before[0], after[1] - before[1]), 100);

    // A wrong end check: told why and dropped.
    hal.Session().spoil_end_check = true;
    EXPECT_TRUE(Play({&eve, &hal}, 5, [&hal] { return hal.Disconnected(); }));
    EXPECT_NE(
        hal.Printed().find("Your client has been detected as hacked, if this is incorrect please "
                           "send a bugreport to "),
        npos)
        << hal.Printed();
    EXPECT_TRUE(server_->WaitFor("Client hal removed\n")) << server_->Output();

    // Through all of it eve played on, and the world still comes to her.
    const int32_t frames = eve.State().frames_received;
    Play({&eve}, 1);
    EXPECT_TRUE(eve.InGame());
    EXPECT_GT(eve.State().frames_received, frames + 20);
    EXPECT_EQ(server_->Output().find("eve timed out"), npos);
    EXPECT_EQ(server_->Output().find("Client eve removed"), npos);
}

class PlayersTimeOut : public PlayServer
{
  protected:
    static void SetUpTestSuite() { StartServer({"+timeout", "3"}); }
};

TEST_F(PlayersTimeOut, AClientThatFallsSilentIsDroppedAndItsSlotReused)
{
    int slot = -1;
    {
        PlayClient ivy("ivy");
        ASSERT_TRUE(Join(&ivy));
        slot = ivy.Slot();
    } // ivy's socket closes without a word
    EXPECT_TRUE(server_->WaitFor("ivy timed out\n", 10)) << server_->Output();
    PlayClient jon("jon");
    ASSERT_TRUE(Join(&jon));
    EXPECT_EQ(jon.Slot(), slot);
}

} // namespace
