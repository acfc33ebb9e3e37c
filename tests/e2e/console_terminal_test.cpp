// The server's console on a terminal, and stopping a server whose frame never
// ends: the process is run as an operator runs it from an interactive shell.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <termios.h>

#include "program_assembler.h"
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

// The first stop request waits for the end of the frame, which the think
// function of the player start never lets come: it asks to run again at once,
// every time.
TEST_F(ServerOnTerminal, ASecondStopSignalEndsAFrameThatNeverEnds)
{
    std::ifstream demo(std::string(KORVATH_SOURCE_DIR) + "/demo/progs/mpprogs.kasm");
    std::stringstream text;
    text << demo.rdbuf();
    std::string source = text.str();
    const std::string spawn = "function info_player_start()\n";
    size_t at = source.find(spawn);
    ASSERT_NE(at, std::string::npos);
    source.replace(at, spawn.size(), R"(function spin()
    local pointer p
    ADDRESS self, next_think, p
    STOREP_F time, p
    DONE
end

function info_player_start()
    local pointer p
    ADDRESS self, think, p
    STOREP_FNC spin, p
    ADDRESS self, next_think, p
    STOREP_F 1, p
)");
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(AssembleProgram(source, "mpprogs.kasm", &program, &error)) << error;
    std::ofstream(base_ + "/mp/mpprogs.dat", std::ios::binary)
        .write(reinterpret_cast<const char *>(program.data()), std::streamsize(program.size()));

    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ServerProcess server;
        ASSERT_TRUE(server.StartOnTerminal(Args(), true));
        termios before{};
        ASSERT_TRUE(server.TerminalModes(&before));
        ASSERT_TRUE(server.WaitFor(LEVEL_UP)) << server.Output();
        ASSERT_TRUE(server.RunningAfter(0.5));
        server.Signal(signal);
        ASSERT_TRUE(server.RunningAfter(0.5)) << "the frame ended\n" << server.Output();
        server.Signal(signal);
        ASSERT_TRUE(server.WaitExit(10));
        EXPECT_EQ(server.ExitCode(), 1) << server.Output();
        const std::string line = "Server stopped in the middle of a frame.\n";
        size_t found = server.Output().find(line);
        EXPECT_NE(found, std::string::npos) << server.Output();
        EXPECT_EQ(server.Output().find(line, found + 1), std::string::npos);
        termios after{};
        ASSERT_TRUE(server.TerminalModes(&after));
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
}

} // namespace
