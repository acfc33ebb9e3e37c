// One server frame: time, console input, needpass, the load statistics, the quit request.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "clients/server_static.h"
#include "common/info.h"
#include "console/server_variables.h"
#include "console_pipe.h"
#include "host/host.h"
#include "net/channel.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "sys/clock.h"
#include "world/physics.h"

namespace
{

// The console is a pipe the test types into; the level is an empty record.
class FrameTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Emptied so that needpass starts out absent and a test sees its first change.
        memset(server_static.info, 0, sizeof(server_static.info));
        server_static.stats = server_stats_t{};
        SV_RegisterServerVariables();
        SV_ResetPhysics();
        sv.paused = true;
        sv.time = 0;
        realtime = 0;
        // One player that is never timed out, so the pause is not released
        // for want of players.
        server_static.clients[0] = client_record_t{};
        server_static.clients[0].state = CLIENT_CONNECTED;
        server_static.clients[0].channel.last_received_time = 1e9f;
        console_.Open();
    }
    // The tests work on the server's globals, so the changed ones are put back. Resetting the
    // frame state keeps a pending quit request from ending a frame of the next test.
    void TearDown() override
    {
        console_.Close();
        sv.paused = false;
        sv.time = 0;
        realtime = 0;
        server_static.clients[0] = client_record_t{};
        SV_ResetFrameState();
    }
    void Type(const std::string &keys) { console_.Type(keys); }
    // Runs one frame of the given length in seconds and returns what it printed.
    std::string Frame(float time = 0.01f)
    {
        return CaptureOutput([time] { SV_RunFrame(time); });
    }
    ConsolePipe console_;
};

TEST_F(FrameTest, TimeAdvancesOnlyWhileTheLevelIsNotPaused)
{
    // A paused level holds back the real time as well as the level time.
    Frame(0.25f);
    EXPECT_EQ(realtime, 0.0);
    EXPECT_EQ(sv.time, 0.0);

    // Too short a step for physics to run (sv_mintic), so no program is needed.
    sv.paused = false;
    Frame(0.01f);
    Frame(0.01f);
    // 0.01f is not exactly 0.01, so the expected sum is built from the same float. The total of
    // about 0.02 stays below the 0.03 of sv_mintic.
    EXPECT_DOUBLE_EQ(realtime, double(0.01f) * 2);
    EXPECT_DOUBLE_EQ(sv.time, double(0.01f) * 2);
}

TEST_F(FrameTest, ConsoleLinesRunInTheFrameTheyArriveAndNeedpassFollows)
{
    Type("echo typed\npassword secret\n");
    // Both messages come from one frame: the console is read before needpass is compared with the
    // password.
    EXPECT_EQ(Frame(), "typed \nUpdated needpass.\n");
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "needpass"), "1");
    EXPECT_EQ(Frame(), ""); // nothing changed since

    // The word none counts as no password, so the key is emptied again.
    Type("password none\n");
    EXPECT_EQ(Frame(), "Updated needpass.\n");
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "needpass"), "");
}

TEST_F(FrameTest, StatisticsAreLatchedEveryHundredFrames)
{
    server_stats_t &stats = server_static.stats;
    stats.latched_packets = -1; // shows when a latch happens
    for (int frame = 1; frame <= 99; frame++) {
        stats.packets = frame;
        Frame();
    }
    EXPECT_EQ(stats.frame_count, 99);
    EXPECT_EQ(stats.latched_packets, -1);

    // The hundredth frame latches its own count of 7 and then clears the running counters; the
    // latched values stay until the next latch.
    stats.packets = 7;
    Frame();
    EXPECT_EQ(stats.latched_packets, 7);
    EXPECT_EQ(stats.frame_count, 0);
    EXPECT_EQ(stats.packets, 0);
    EXPECT_EQ(stats.active, 0.0);
    EXPECT_EQ(stats.idle, 0.0);
    // Times depend on the machine, so only their sign is checked.
    EXPECT_GE(stats.latched_active, 0.0);
    EXPECT_GE(stats.latched_idle, 0.0);

    Frame();
    EXPECT_EQ(stats.frame_count, 1);
    EXPECT_EQ(stats.latched_packets, 7);
}

TEST_F(FrameTest, AQuitRequestEndsTheNextFrameTheOrderlyWay)
{
    // The request is made in the parent, and the child process of the exit test inherits it. The
    // child points standard output at standard error, the only stream the exit test matches.
    SV_RequestQuit(SIGTERM);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            SV_RunFrame(0.01f);
        },
        ::testing::ExitedWithCode(0), "Shutting down.\n");
}

TEST_F(FrameTest, ASecondQuitRequestWhileTheFirstIsPendingEndsAtOnce)
{
    SV_RequestQuit(SIGINT);
    // The anchored pattern demands this message alone, so the orderly "Shutting down." must not
    // appear.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            SV_RequestQuit(SIGTERM);
        },
        ::testing::ExitedWithCode(1), "^Server stopped in the middle of a frame.\n$");
}

} // namespace

namespace
{

TEST_F(FrameTest, ClientsHeardFromTooLongAgoAreDroppedInTheFrame)
{
    for (int slot : {0, 1})
        Chan_Setup(&server_static.clients[slot].channel, net_address_t{}, slot);
    // Set again after Chan_Setup, so slot 0 stays connected whatever the setup stored there.
    server_static.clients[0].channel.last_received_time = 1e9f;
    client_record_t &quiet = server_static.clients[1];
    quiet.state = CLIENT_CONNECTED;
    strcpy(quiet.name, "quiet");
    // The pause holds the real time at 0, so with a time-out of 65 seconds the limit is -65, and
    // -66 lies just past it.
    quiet.channel.last_received_time = -66;
    std::string out = Frame();
    EXPECT_NE(out.find("quiet timed out\n"), std::string::npos) << out;
    EXPECT_EQ(quiet.state, CLIENT_FREE);
    EXPECT_EQ(server_static.clients[0].state, CLIENT_CONNECTED);
    // TearDown clears slot 0 only.
    server_static.clients[1] = client_record_t{};
}

} // namespace
