// The server's console on a terminal: the process is run as an operator runs
// it from an interactive shell.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <termios.h>

#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

class ServerOnTerminal : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const fs::path game = fs::path(KORVATH_BINARY_DIR) / "game";
        ASSERT_TRUE(fs::exists(game / "mp/maps/start.bsp")) << "the build writes the demo content";
        base_ = MakeTempDirectory();
        fs::copy(game, base_, fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(base_); }
    std::vector<std::string> Args() const { return {"-basedir", base_, "-port", "0"}; }


    std::string base_;
};

constexpr const char *LEVEL_UP = "Average leafs visible / hearable / total: ";

TEST_F(ServerOnTerminal, InTheForegroundKeysAreReadRawAndTheModesComeBackAtTheEnd)
{
    ServerProcess server;
    ASSERT_TRUE(server.StartOnTerminal(Args(), true));
    termios before{};
    ASSERT_TRUE(server.TerminalModes(&before));
    ASSERT_TRUE(server.WaitFor(LEVEL_UP)) << server.Output();

    server.Send("echo typed\n");
    ASSERT_TRUE(server.WaitFor("typed \n")) << server.Output();
    termios running{};
    ASSERT_TRUE(server.TerminalModes(&running));
    EXPECT_FALSE(running.c_lflag & ICANON);
    EXPECT_FALSE(running.c_lflag & ECHO);
    int flags = server.InputFlags();
    ASSERT_NE(flags, -1);
    EXPECT_FALSE(flags & O_NONBLOCK) << "the terminal is shared with the shell";

    server.Send("quit\n");
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    termios after{};
    ASSERT_TRUE(server.TerminalModes(&after));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(ServerOnTerminal, InTheBackgroundTheTerminalIsLeftAloneAndNotRead)
{
    ServerProcess server;
    ASSERT_TRUE(server.StartOnTerminal(Args(), false));
    termios before{};
    ASSERT_TRUE(server.TerminalModes(&before));
    ASSERT_TRUE(server.WaitFor(LEVEL_UP)) << server.Output();

    server.Send("echo typed\nquit\n");
    EXPECT_TRUE(server.RunningAfter(1.0)) << "the typed quit was read";
    EXPECT_EQ(server.Output().find("typed"), std::string::npos) << server.Output();
    termios running{};
    ASSERT_TRUE(server.TerminalModes(&running));
    EXPECT_EQ(running.c_lflag, before.c_lflag);
    int flags = server.InputFlags();
    ASSERT_NE(flags, -1);
    EXPECT_FALSE(flags & O_NONBLOCK);
    // A stop request still ends it the orderly way.
    server.Signal(SIGTERM);
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
}

} // namespace
