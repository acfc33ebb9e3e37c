// The real server and korvath-client over UDP on loopback: ping, status,
// the remote console and the verification challenge.
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "support/key_files.h"
#include "support/demo_server.h"
#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

class ClientOverUdp : public DemoServerSuite
{
  protected:
    static void SetUpTestSuite() { StartDemo({"+rcon_password", "e2esecret"}); }

    CommandRun Client(const std::string &arguments)
    {
        return RunCommand(std::string(KORVATH_BINARY_DIR) + "/client/korvath-client " + arguments);
    }
    std::string Server() const { return "127.0.0.1:" + port_; }
};

TEST_F(ClientOverUdp, Ping)
{
    CommandRun run = Client("ping " + Server());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // rfind with position 0 can match only at the start, so this is a prefix test; the measured
    // time that follows differs from run to run.
    EXPECT_EQ(run.output.rfind(Server() + " answered in ", 0), 0u) << run.output;
}

TEST_F(ClientOverUdp, StatusShowsTheServerinfo)
{
    CommandRun run = Client("status " + Server());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("\"map\" \"start\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\"hostname\" \"Korvath demo arena\"\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"*version\" \"2.40\"\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("(no players)\n"), std::string::npos) << run.output;
}

TEST_F(ClientOverUdp, StatusAsJsonForMonitoring)
{
    CommandRun run = Client("status " + Server() + " --json");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    nlohmann::json status = nlohmann::json::parse(run.output, nullptr, false);
    ASSERT_FALSE(status.is_discarded()) << run.output;
    EXPECT_EQ(status["server"], Server());
    EXPECT_EQ(status["serverinfo"]["map"], "start");
    EXPECT_EQ(status["serverinfo"]["hostname"], "Korvath demo arena");
    EXPECT_EQ(status["serverinfo"]["*version"], "2.40");
    ASSERT_TRUE(status["players"].is_array());
    EXPECT_TRUE(status["players"].empty());
}

TEST_F(ClientOverUdp, RemoteConsoleWithGoodAndBadPasswords)
{
    CommandRun run = Client("rcon " + Server() + " e2esecret hostname");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "\"hostname\" is \"Korvath demo arena\"\n");
    ASSERT_TRUE(server_->WaitFor("Rcon from 127.0.0.1:")) << server_->Output();

    run = Client("rcon " + Server() + " wrong hostname");
    EXPECT_EQ(run.exit_code, 1) << "a refused command is a failure";
    EXPECT_EQ(run.output, "Bad rcon_password.\n");
    ASSERT_TRUE(server_->WaitFor("Bad rcon from 127.0.0.1:")) << server_->Output();
    EXPECT_EQ(server_->Output().find("e2esecret"), std::string::npos);
}

TEST_F(ClientOverUdp, ChallengeProvesKeyBOnlyToHoldersOfTheSameKeys)
{
    CommandRun run = Client("challenge " + Server() + " --keyfile " + base_ + "/keys.txt");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "The server proved that it holds key B.\n");

    // The same running server is asked with a different key file. The text expected below differs
    // from the one for a time-out, so a lost answer can't pass for a failed proof.
    run = Client("challenge " + Server() + " --keyfile " + base_ + "/other-keys.txt");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, "The server did not prove that it holds key B.\n");
}

TEST_F(ClientOverUdp, SilenceIsReportedAfterTheTimeOut)
{
    uint16_t port = 0;
    int quiet = BindAnyLoopbackPort(&port); // bound, never answers
    const std::string silent = "127.0.0.1:" + std::to_string(port);
    for (const std::string &request : {"ping " + silent, "status " + silent + " --json",
                                       "rcon " + silent + " e2esecret status"}) {
        CommandRun run = Client(request + " --timeout 0.3");
        EXPECT_EQ(run.exit_code, 1) << request;
        EXPECT_EQ(run.output, "No answer from " + silent + " within 0.3 seconds.\n") << request;
    }
    close(quiet);
}

TEST(KeyFileAtStartUp, MissingFileRefusesEveryChallengeAndBadFileStopsTheServer)
{
    const fs::path game = fs::path(KORVATH_BINARY_DIR) / "game";
    std::string base = MakeTempDirectory();
    fs::copy(game, base, fs::copy_options::recursive);
    std::string port = std::to_string(FreeLoopbackPort());
    {
        ServerProcess server;
        ASSERT_TRUE(server.Start({"-basedir", base, "-port", port}));
        ASSERT_TRUE(
            server.WaitFor("No key file " + base + "/keys.txt: no client can be verified.\n"))
            << server.Output();
        Test_WriteKeyFile(base + "/client-keys.txt", Test_FreshKeys());
        CommandRun run = RunCommand(std::string(KORVATH_BINARY_DIR) +
                                    "/client/korvath-client challenge 127.0.0.1:" + port +
                                    " --keyfile " + base + "/client-keys.txt");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output.rfind("The server refused the challenge:\nConnection refused.\n", 0),
                  0u)
            << run.output;
    }
    Test_WriteTextFile(base + "/keys.txt", "seed_a 1\nseed_b 2\norder_a 1 2 3\n");
    ServerRun run = RunServer({"-basedir", base, "-port", port});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("ERROR: SV_Error: Key file " + base +
                              "/keys.txt, line 3: order_a needs 32 numbers\n"),
              std::string::npos)
        << run.output;
    fs::remove_all(base);
}

} // namespace
