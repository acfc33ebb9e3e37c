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

constexpr const char *LEVEL_UP = "Average leafs visible / hearable / total: ";

class ServerOnTerminal : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        base_ = CopyDemoContent();
        ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
    }
    void TearDown() override { fs::remove_all(base_); }
    std::vector<std::string> Args() const
    {
        return {"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())};
    }
    // Starts the server on a terminal, notes the terminal's modes before it
    // has read them, and waits for the level.
    void Start(ServerProcess &server, bool foreground, termios *before)
    {
        ASSERT_TRUE(server.StartOnTerminal(Args(), foreground));
        ASSERT_TRUE(server.TerminalModes(before));
        ASSERT_TRUE(server.WaitFor(LEVEL_UP)) << server.Output();
    }

    // The terminal's local modes (echo, line editing) now.
    static tcflag_t LocalModes(const ServerProcess &server)
    {
        termios modes{};
        EXPECT_TRUE(server.TerminalModes(&modes));
        return modes.c_lflag;
    }
    // Standard input is shared with the shell: it must never be made non-blocking.
    static void ExpectBlockingInput(const ServerProcess &server)
    {
        int flags = server.InputFlags();
        ASSERT_NE(flags, -1);
        EXPECT_FALSE(flags & O_NONBLOCK);
    }

    std::string base_;
};

TEST_F(ServerOnTerminal, InTheForegroundKeysAreReadRawAndTheModesComeBackAtTheEnd)
{
    ServerProcess server;
    termios before{};
    Start(server, true, &before);
    if (HasFatalFailure()) return;

    server.Send("echo typed\n");
    ASSERT_TRUE(server.WaitFor("typed \n")) << server.Output();
    EXPECT_FALSE(LocalModes(server) & ICANON);
    EXPECT_FALSE(LocalModes(server) & ECHO);
    ExpectBlockingInput(server);

    server.Send("quit\n");
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    EXPECT_EQ(LocalModes(server), before.c_lflag);
}

TEST_F(ServerOnTerminal, InTheBackgroundTheTerminalIsLeftAloneAndNotRead)
{
    ServerProcess server;
    termios before{};
    Start(server, false, &before);
    if (HasFatalFailure()) return;

    server.Send("echo typed\nquit\n");
    EXPECT_TRUE(server.RunningAfter(1.0)) << "the typed quit was read";
    EXPECT_EQ(server.Output().find("typed"), std::string::npos) << server.Output();
    EXPECT_EQ(LocalModes(server), before.c_lflag);
    ExpectBlockingInput(server);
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
        termios before{};
        Start(server, true, &before);
        if (HasFatalFailure()) return;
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
        EXPECT_EQ(LocalModes(server), before.c_lflag);
    }
}

} // namespace
