// The main loop's wait before the next frame: the polling interval whenever a
// frame may have work at that rate, a longer wait on an idle server that still
// runs every timed step in the same frame as the polling loop would.
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

#include "console/command_buffer.h"
#include "host/frag_log.h"
#include "host/host.h"
#include "host/server_static.h"
#include "host/server_variables.h"
#include "net/master_servers.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "world/physics.h"

namespace {

class FrameWaitTest : public CoreTest {
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        SV_RegisterServerVariables();
        SV_ResetFrameState();
        SV_ResetPhysics();
        for (client_record_t &client : server_static.clients)
            client = client_record_t{};
        for (int i = 0; i < 2; i++)
            SZ_Init(&server_static.log[i], server_static.log_buffers[i], FRAG_LOG_BUFFER_SIZE, true);
        server_static.log_sequence = 1;
        sv.paused = false;
        realtime = 100;
        physics_old_time = realtime;
        server_static.log_time = realtime;
        server_static.last_heartbeat = realtime;
    }
    void TearDown() override
    {
        sv.paused = false;
        server_static.clients[5] = client_record_t{};
        SZ_Clear(&command_buffer);
        SV_ResetFrameState();
        SV_ResetPhysics();
        realtime = 0;
    }
};

TEST_F(FrameWaitTest, AnIdleServerWaitsUntilShortlyBeforeThePhysicsFrame)
{
    int wait = SV_FrameWaitMicroseconds();
    // sv_mintic is 0.03: the wait ends more than a millisecond before that.
    EXPECT_GT(wait, 20000);
    EXPECT_LT(wait, 29000);

    realtime += 0.0285;
    EXPECT_EQ(SV_FrameWaitMicroseconds(), FRAME_POLL_MICROSECONDS);
    realtime += 0.01; // overdue, as when the clock's rounding delays the physics frame
    EXPECT_EQ(SV_FrameWaitMicroseconds(), FRAME_POLL_MICROSECONDS);
}

TEST_F(FrameWaitTest, AnythingThatNeedsFramesAtThePollingRateKeepsIt)
{
    struct Case {
        const char *what;
        void (*make)();
    };
    const Case cases[] = {
        {"zombie slot", [] { server_static.clients[5].state = CLIENT_ZOMBIE; }},
        {"connected slot", [] { server_static.clients[5].state = CLIENT_CONNECTED; }},
        {"spawned slot", [] { server_static.clients[5].state = CLIENT_SPAWNED; }},
        {"paused level", [] { sv.paused = true; }},
        {"text left by wait", [] { Cbuf_AddText("echo later\n"); }},
        {"quit requested", [] { SV_RequestQuit(SIGTERM); }},
        {"no minimum tic", [] { Cvar_Set("sv_mintic", "0"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_GT(SV_FrameWaitMicroseconds(), 20000);
        c.make();
        EXPECT_EQ(SV_FrameWaitMicroseconds(), FRAME_POLL_MICROSECONDS);
    }
}

TEST_F(FrameWaitTest, HeartbeatAndFragLogSwapEndTheWaitInTime)
{
    Cvar_Set("sv_mintic", "1000"); // physics far away: the wait limit applies
    EXPECT_EQ(SV_FrameWaitMicroseconds(), IDLE_WAIT_LIMIT_MICROSECONDS);

    server_static.last_heartbeat = realtime - HEARTBEAT_SECONDS + 0.01;
    int wait = SV_FrameWaitMicroseconds();
    EXPECT_GT(wait, 5000);
    EXPECT_LT(wait, 9000);
    server_static.last_heartbeat = realtime;

    // An empty frag-log buffer is never swapped, so it bounds nothing.
    server_static.log_time = realtime - 600 + 0.01;
    EXPECT_EQ(SV_FrameWaitMicroseconds(), IDLE_WAIT_LIMIT_MICROSECONDS);
    SV_LogFragLine("one", "two");
    wait = SV_FrameWaitMicroseconds();
    EXPECT_GT(wait, 5000);
    EXPECT_LT(wait, 9000);
}

// The main loop on a simulated wall clock: frame times from a millisecond
// clock as Sys_Seconds gives them, narrowed to 32 bits and summed into the
// real time, and the physics frame's own test of sv_mintic. Returns the wall
// millisecond of every physics frame and the number of frames run.
struct LoopRun {
    std::vector<long> physics_ms;
    long frames;
};

LoopRun RunLoop(bool use_idle_wait, long wall_microseconds, long frame_cost_microseconds)
{
    SV_ResetPhysics();
    realtime = 0;
    long wall = 0;
    double previous = 0;
    LoopRun run{{}, 0};
    // Both loops run past the end, so each sees every physics frame due before it.
    while (run.physics_ms.empty() || run.physics_ms.back() * 1000 < wall_microseconds) {
        wall += use_idle_wait ? SV_FrameWaitMicroseconds() : FRAME_POLL_MICROSECONDS;
        double now = double(wall / 1000) * 0.001;
        realtime += float(now - previous);
        previous = now;
        run.frames++;
        if (realtime - physics_old_time >= double(sv_mintic.value)) {
            physics_old_time = realtime;
            run.physics_ms.push_back(wall / 1000);
        }
        wall += frame_cost_microseconds;
    }
    return run;
}

TEST_F(FrameWaitTest, PhysicsFramesFallInTheSameMillisecondsAsWithThePollingWait)
{
    server_static.last_heartbeat = 0;
    server_static.log_time = 0;
    for (long cost : {0L, 37L, 450L}) {
        SCOPED_TRACE(cost);
        LoopRun polling = RunLoop(false, 60 * 1000000L, cost);
        LoopRun idle = RunLoop(true, 60 * 1000000L, cost);
        ASSERT_GT(polling.physics_ms.size(), 1900u);
        EXPECT_EQ(idle.physics_ms, polling.physics_ms);
        EXPECT_LT(idle.frames * 5, polling.frames);
    }
}

} // namespace
