// The operator's commands on the real server, from server.cfg and the console:
// the log files they open and what the commands answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class OperatorConsole : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        base_ = CopyDemoGame();
        ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
        // The demo's settings, then the logs switched on as an operator would.
        std::ofstream(base_ + "/mp/server.cfg", std::ios::app) << "\nlogfile\nfraglogfile\n";
        std::ofstream(base_ + "/mp/frag_0.log") << "an older log\n";
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string base_;
};

TEST_F(OperatorConsole, LogsFromServerCfgAndConsoleCommandsAnswer)
{
    const std::string input = "serverinfo hostname \"Test Arena\"\n"
                              "serverinfo *version 9\n"
                              "localinfo nextmap start\n"
                              "localinfo\n"
                              "floodprot 11 4 10\n"
                              "gamedir a/b\n"
                              "kick 5\n"
                              "status\n"
                              "quit\n";
    ServerRun run = RunServer({"-basedir", base_, "-port", "0"}, input);
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;

    const std::string mp = base_ + "/mp";
    for (const std::string &expected :
         {"Logging text to " + mp + "/kserver.log.\n", "Logging frags to " + mp + "/frag_1.log.\n",
          std::string("Star variables cannot be changed.\n"),
          std::string("Local info settings:\nnextmap             start\n"),
          std::string("Can only track up to 10 messages.\n"),
          std::string("Gamedir should be a single filename, not a path\n"),
          std::string("Couldn't find user number 5\n"),
          std::string("frags userid address         name            rate ping drop  kport\n")})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;

    // The text log holds what followed its own notice, up to the shutdown.
    const std::string log = ReadFile(mp + "/kserver.log");
    EXPECT_EQ(log.find("Logging text to"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging frags to " + mp + "/frag_1.log.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Couldn't find user number 5\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Shutting down.\n"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(mp + "/frag_0.log"), "an older log\n");
    EXPECT_TRUE(fs::exists(mp + "/frag_1.log"));
}

TEST_F(OperatorConsole, SigtermClosesTheLogsInOrder)
{
    ServerProcess server;
    ASSERT_TRUE(server.Start({"-basedir", base_, "-port", "0"}));
    server.Send("echo before-the-signal\n");
    ASSERT_TRUE(server.WaitFor("before-the-signal")) << server.Output();
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    const std::string log = ReadFile(base_ + "/mp/kserver.log");
    EXPECT_NE(log.find("before-the-signal"), std::string::npos) << log;
    EXPECT_NE(log.find("Shutting down.\n"), std::string::npos) << log;
}

} // namespace
