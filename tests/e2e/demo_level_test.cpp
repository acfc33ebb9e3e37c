// The demo content as `make run` serves it: the server builds the level at
// start-up, runs frames and answers its console.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

class DemoLevel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        base_ = CopyDemoContent();
        ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
    }
    void TearDown() override { fs::remove_all(base_); }

    // Sends a console line and checks the text that answers it; an "echo" line
    // after it marks the end of the answer.
    void Expect(ServerProcess &server, const std::string &line, const std::string &answer)
    {
        size_t before = server.Output().size();
        std::string marker = "answered-" + std::to_string(++lines_);
        server.Send(line + "\necho " + marker + "\n");
        ASSERT_TRUE(server.WaitFor(marker + " \n")) << line << "\n" << server.Output();
        EXPECT_NE(server.Output().find(answer, before), std::string::npos)
            << line << "\n"
            << server.Output().substr(before);
    }

    // The door's last_run_time, read through "edict 33".
    double DoorClock(ServerProcess &server)
    {
        size_t before = server.Output().size();
        Expect(server, "edict 33", "last_run_time ");
        size_t at = server.Output().find("last_run_time ", before);
        return at == std::string::npos ? -1 : std::stod(server.Output().substr(at + 14));
    }

    int lines_ = 0;
    std::string base_;
};

size_t Count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

TEST_F(DemoLevel, ServesTheLevelAndAnswersItsConsole)
{
    ServerProcess server;
    ASSERT_TRUE(server.Start({"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())}));
    ASSERT_TRUE(server.WaitFor("Average leafs visible / hearable / total: ")) << server.Output();
    // "map start" runs after the start-up script.
    EXPECT_LT(server.Output().find("execing server.cfg\n"),
              server.Output().find("Building PHS...\n"))
        << server.Output();

    // The door, the player starts and the 33 fixed entities; the lights remove themselves.
    Expect(server, "edictcount", "num_edicts: 40\nactive    : 39\n");
    Expect(server, "edicts", "classname      func_door\nmodel          *1\n");
    // Spawn functions and the frame function have run.
    Expect(server, "profile", " func_door\n");
    EXPECT_NE(server.Output().find(" StartFrame\n"), std::string::npos) << server.Output();

    // Frames run: the door's physics clock moves on.
    double first = DoorClock(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(DoorClock(server), first + 0.2);

    // An entity number outside the table is told; the server answers on.
    Expect(server, "edict 5000", "edict: 5000 is not an entity number (0 to 767)\n");
    Expect(server, "map nosuch", "Can't find maps/nosuch.bsp\n");
    EXPECT_EQ(Count(server.Output(), "Building PHS...\n"), 1u);
    Expect(server, "map start",
           "Building PHS...\nAverage leafs visible / hearable / total: 6 / 8 / 9\n");
    EXPECT_EQ(Count(server.Output(), "Building PHS...\n"), 2u);
    Expect(server, "edictcount", "num_edicts: 40\n");

    server.Send("quit\n");
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    EXPECT_EQ(server.ExitCode(), 0) << server.Output();
    EXPECT_NE(server.Output().find("Shutting down.\n"), std::string::npos);
}

TEST_F(DemoLevel, NoLevelToServeStopsTheServer)
{
    fs::remove(fs::path(base_) / "mp/maps/start.bsp");
    ServerRun run = RunServer({"-basedir", base_, "-port", std::to_string(FreeLoopbackPort())});
    ASSERT_TRUE(run.exited) << run.output;
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("Can't find maps/start.bsp\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("ERROR: SV_Error: Couldn't spawn a server\n"), std::string::npos)
        << run.output;
}

} // namespace
