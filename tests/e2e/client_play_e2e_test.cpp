// The whole road of one player: korvath-client connects to the real server
// over UDP, signs on to "begin", moves at 77 commands per second with the
// check byte and end check, reads the world it is sent, and leaves with "drop".
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/demo_server.h"
#include "support/key_files.h"
#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

class ClientPlays : public DemoServerSuite
{
  protected:
    static void SetUpTestSuite() { StartDemo(); }

    CommandRun Connect(const std::string &arguments, const std::string &keys = "keys.txt")
    {
        return RunCommand(std::string(KORVATH_BINARY_DIR) +
                          "/client/korvath-client connect 127.0.0.1:" + port_ + " --keyfile " +
                          base_ + "/" + keys + " " + arguments);
    }
};

// The x and y of this client's own player in each world summary it printed.
std::vector<std::pair<double, double>> OwnPositions(const std::string &output)
{
    std::vector<std::pair<double, double>> positions;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(you)") == std::string::npos) continue;
        // Skips the four characters of " at " so that the two coordinates come next; a line marked
        // "(you)" is taken to contain it.
        std::istringstream words(line.substr(line.find(" at ") + 4));
        double x = 0, y = 0;
        words >> x >> y;
        positions.emplace_back(x, y);
    }
    return positions;
}

TEST_F(ClientPlays, SignsOnStaysAndLeavesCleanly)
{
    CommandRun run = Connect("--name e2ebot --seconds 3 --basedir " + base_ + " --watch");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Connected to 127.0.0.1:" + port_), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Signed on to "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Left the server.\n"), std::string::npos) << run.output;
    // The base directory is the one that holds the server's own copy of the map, so the client has
    // no reason to print a line about a missing map.
    EXPECT_EQ(run.output.find("Map: "), std::string::npos) << "the map was found locally";
    // The world came in every second while in the level.
    EXPECT_GE(OwnPositions(run.output).size(), 2u) << run.output;
    EXPECT_NE(run.output.find("entities visible"), std::string::npos) << run.output;

    // Waits for the removal first, so that the two searches below cover the whole visit up to the
    // client's departure.
    ASSERT_TRUE(server_->WaitFor("Client e2ebot removed\n")) << server_->Output();
    EXPECT_EQ(server_->Output().find("detected as hacked"), std::string::npos) << server_->Output();
    EXPECT_EQ(server_->Output().find("timed out"), std::string::npos) << server_->Output();
}

TEST_F(ClientPlays, AScriptedRunMovesThePlayer)
{
    const std::string script = base_ + "/run.txt";
    Test_WriteTextFile(script, "wait 1\nforward 1.5\nturn 180 0.5\nforward+jump 1\n");
    CommandRun run =
        Connect("--name runner --seconds 4 --basedir " + base_ + " --watch --script " + script);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::vector<std::pair<double, double>> seen = OwnPositions(run.output);
    ASSERT_GE(seen.size(), 3u) << run.output;
    const double moved = std::abs(seen.back().first - seen.front().first) +
                         std::abs(seen.back().second - seen.front().second);
    EXPECT_GT(moved, 32) << run.output;
    ASSERT_TRUE(server_->WaitFor("Client runner removed\n")) << server_->Output();
}

TEST_F(ClientPlays, WithoutTheMapTheServerSaysWhy)
{
    const std::string empty = MakeTempDirectory("client-maps");
    // With --no-download the client cannot fetch the map, so it signs on without one and reports 0
    // as its checksum, which the server turns down.
    CommandRun run = Connect("--name mapless --seconds 1 --no-download --basedir " + empty);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("Map: no copy of maps/start.bsp under " + empty), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Map model file does not match (maps/start.bsp), 0 != "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("The server disconnected.\n"), std::string::npos) << run.output;
    // A failed EXPECT does not end the test, so the temporary directory is removed even when a
    // check above fails.
    fs::remove_all(empty);
}

TEST_F(ClientPlays, AMapTheClientLacksIsFetched)
{
    const std::string empty = MakeTempDirectory("client-maps");
    CommandRun run = Connect("--name fetcher --seconds 1 --basedir " + empty);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("Fetched maps/start.bsp ("), std::string::npos) << run.output;
    EXPECT_EQ(
        RunCommand("cmp " + empty + "/mp/maps/start.bsp " + base_ + "/mp/maps/start.bsp").exit_code,
        0);
    EXPECT_NE(run.output.find("Signed on to "), std::string::npos) << run.output;
    fs::remove_all(empty);
}

TEST_F(ClientPlays, OtherKeysAreRefused)
{
    CommandRun run = Connect("--name stranger --seconds 1", "other-keys.txt");
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("The server refused the connection:\nBad challenge."),
              std::string::npos)
        << run.output;
}

} // namespace
