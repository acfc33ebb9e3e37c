// The server started as an operator starts it: switches, "+" commands, console, exit status.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "host/command_line.h"
#include "support/server_process.h"

namespace
{

// Lines appear in this order in the output.
void ExpectInOrder(const std::string &output, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t found = output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n"
                                            << output;
        at = found + line.size();
    }
}

class StartupTest : public ::testing::Test
{
  protected:
    void SetUp() override { base_ = MakeTempDirectory(); }
    void TearDown() override { std::filesystem::remove_all(base_); }
    std::vector<std::string> Args(std::vector<std::string> more)
    {
        std::vector<std::string> args = {"-basedir", base_, "-port",
                                         std::to_string(FreeLoopbackPort())};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string base_;
};

TEST_F(StartupTest, BannerThenPlusCommandsThenOrderlyQuit)
{
    ServerRun run = RunServer(Args({"+echo", "hello", "+quit"}));
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ExpectInOrder(run.output,
                  {"Exe: ", "16.0 megabyte heap\n", "\nServer Version 2.40 (Build ", ")\n\n",
                   "======== Korvath Initialized ========\n", "hello \n", "Shutting down.\n"});
}

TEST_F(StartupTest, MemorySwitchesSetTheHeap)
{
    struct Case {
        std::vector<std::string> switches;
        std::string heap_line;
    } cases[] = {
        {{"-heapsize", "8192"}, " 8.0 megabyte heap\n"},
        {{"-heapsize", "8192", "-mem", "32"}, "32.0 megabyte heap\n"},
        {{"-minmemory"}, " 5.3 megabyte heap\n"},
    };
    for (const Case &c : cases) {
        // "+quit" first, so that a switch can be the last argument.
        std::vector<std::string> args = {"+quit"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        ServerRun run = RunServer(Args(args));
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(c.heap_line), std::string::npos) << c.heap_line << run.output;
    }
}

TEST_F(StartupTest, TooLittleMemoryStopsStartUp)
{
    for (std::vector<std::string> switches :
         {std::vector<std::string>{"-mem", "4"},
          std::vector<std::string>{"-mem", "4", "-minmemory"}}) {
        switches.push_back("+quit");
        ServerRun run = RunServer(Args(switches));
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_NE(
            run.output.find("SV_Error: Only  4.0 megs of memory reported, can't execute game\n"),
            std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("ERROR: SV_Error: Only  4.0 megs of memory reported, can't "
                                  "execute game\n\n"),
                  std::string::npos)
            << run.output;
    }
}

// A memory size beyond what a 32-bit size holds, or a switch without its
// value, stops start-up before anything is allocated or bound.
TEST_F(StartupTest, SwitchesWithoutAUsableValueStopStartUp)
{
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"+quit", "-mem", "3000"}, "ERROR: -mem needs a number from 0 to 2047, not \"3000\"\n"},
        {{"+quit", "-mem"}, "ERROR: -mem needs a value\n"},
        {{"+quit", "-port", "94236"},
         "ERROR: -port needs a number from 1 to 65535, not \"94236\"\n"},
        {{"+quit", "-keyfile"}, "ERROR: -keyfile needs a value\n"},
    };
    for (const Case &c : cases) {
        ServerRun run = RunServer(Args(c.args));
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_EQ(run.output, c.output);
    }
}

TEST_F(StartupTest, HelpAndVersionPrintAndExitBeforeAnythingBinds)
{
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"--help"}, SV_UsageText()},
        {{"-h"}, SV_UsageText()},
        {{"--version"}, SV_VersionText()},
    };
    // The port is held, so a server that went on to bind would fail on it.
    uint16_t port = 0;
    int holder = BindAnyLoopbackPort(&port);
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-ip", "127.0.0.1", "-port", std::to_string(port)});
        ServerRun run = RunServer(args);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output, c.output);
    }
    close(holder);
    EXPECT_NE(SV_VersionText().find("korvath-server 2.40 (Build "), std::string::npos);
}

TEST_F(StartupTest, AnUnknownDoubleDashSwitchPrintsTheUsage)
{
    ServerRun run = RunServer(Args({"--prot", "27600", "+quit"}));
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(run.output, "Unknown switch --prot\n\n" + SV_UsageText());
}

TEST_F(StartupTest, WithoutALevelTheServerCannotSpawn)
{
    // No +quit is needed: the base directory is empty, so there is no level to load and the server
    // ends by itself with status 1.
    ServerRun run = RunServer(Args({}));
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("ERROR: SV_Error: Couldn't spawn a server\n\n"), std::string::npos)
        << run.output;
}

TEST_F(StartupTest, PlusCommandsRunBeforeTheStartUpScript)
{
    std::filesystem::create_directories(base_ + "/mp");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before the server starts. Its quit is what ends the run.
    std::ofstream(base_ + "/mp/server.cfg") << "echo fromcfg\nquit\n";
    ServerRun run = RunServer(Args({"+echo", "fromplus"}));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ExpectInOrder(run.output, {"======== Korvath Initialized ========\n", "fromplus \n",
                               "fromcfg \n", "Shutting down.\n"});
}

// A level named on the command line is built before the start-up script runs,
// and the fall-back "map start" is then not run again.
TEST_F(StartupTest, ALevelFromTheCommandLineIsBuiltOnceBeforeTheScript)
{
    const std::filesystem::path game = std::filesystem::path(KORVATH_BINARY_DIR) / "game";
    ASSERT_TRUE(std::filesystem::exists(game / "mp/maps/start.bsp")) << "the build writes the demo";
    // Copies what is inside game, not the directory itself, so the level lands at
    // mp/maps/start.bsp under the base directory.
    std::filesystem::copy(game, base_, std::filesystem::copy_options::recursive);
    ServerRun run = RunServer(Args({"+map", "start"}), "quit\n");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ExpectInOrder(run.output, {"Building PHS...\n", "execing server.cfg\n", "Shutting down.\n"});
    size_t first = run.output.find("Building PHS...\n");
    EXPECT_EQ(run.output.find("Building PHS...\n", first + 1), std::string::npos) << run.output;
}

TEST_F(StartupTest, UnknownCommandsAreReported)
{
    ServerRun run = RunServer(Args({"+nosuchcommand", "+quit"}));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("Unknown command \"nosuchcommand\"\n"), std::string::npos)
        << run.output;
}

} // namespace
