// The main loop's wait before the next frame: the polling interval whenever a
// frame may have work at that rate, otherwise a longer wait that still runs
// every timed step (physics, time-outs, ...) in the same frame as the polling
// loop would.
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <vector>

#include "clients/client_life.h"
#include "clients/server_static.h"
#include "console/command_buffer.h"
#include "console/frag_log.h"
#include "console/server_variables.h"
#include "host/host.h"
#include "net/master_servers.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "sys/clock.h"
#include "world/physics.h"

namespace
{

class FrameWaitTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        SV_RegisterServerVariables();
        SV_ResetPhysics();
        for (client_record_t &client : server_static.clients)
            client = client_record_t{};
        for (int i = 0; i < 2; i++)
            SZ_Init(&server_static.log[i], server_static.log_buffers[i], FRAG_LOG_BUFFER_SIZE,
                    true);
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
        for (client_record_t &client : server_static.clients)
            client = client_record_t{};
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

// With the clock reading of the last frame, the wait ends at the start of the
// millisecond whose reading makes the step due, read on the microsecond clock.
TEST_F(FrameWaitTest, TheWaitEndsAtTheMillisecondOfTheStep)
{
    static int64_t now;
    sv_clock_microseconds = [] { return now; };
    struct Case {
        const char *what;
        double due_in; // physics, from the reading of the last frame (12.345 s)
        int64_t now;
        int expected;
    };
    const Case cases[] = {
        {"due on a millisecond", 0.030, 12345400, 29600},
        {"due inside one", 0.0305, 12345400, 30600},
        {"its millisecond begun", 0.0305, 12376000, FRAME_POLL_MICROSECONDS},
        {"less than the polling interval away", 0.030, 12374950, 50},
        {"overdue", -0.001, 12345400, FRAME_POLL_MICROSECONDS},
        {"beyond the idle limit", 0.5, 12345400, IDLE_WAIT_LIMIT_MICROSECONDS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        physics_old_time = realtime + c.due_in - double(sv_mintic.value);
        now = c.now;
        SV_NoteFrameClock(12.345);
        EXPECT_EQ(SV_FrameWaitMicroseconds(), c.expected);
    }
    sv_clock_microseconds = Sys_Microseconds;
}

// A client that has just sent: its frames need the polling rate only while its
// slot holds work of its own.
client_record_t &RecentClient(int slot, int32_t state)
{
    client_record_t &client = server_static.clients[slot];
    client.state = state;
    client.channel.last_received_time = float(realtime);
    client.connection_started = realtime;
    client.signon_progress_time = realtime;
    return client;
}

TEST_F(FrameWaitTest, ClientSlotsKeepThePollingRateOnlyWhileTheyHoldWork)
{
    struct Case {
        const char *what;
        void (*make)(client_record_t &);
    };
    const Case cases[] = {
        {"send asked for", [](client_record_t &c) { c.send_message = 1; }},
        {"drop asked for", [](client_record_t &c) { c.drop_requested = 1; }},
        {"description waiting for room", [](client_record_t &c) { c.send_info = 1; }},
        {"back buffer waiting for the channel",
         [](client_record_t &c) { c.back_buffer_count = 1; }},
        {"overflowed reliable message",
         [](client_record_t &c) { c.channel.message.overflowed = true; }},
    };
    for (int32_t state : {CLIENT_ZOMBIE, CLIENT_CONNECTED, CLIENT_SPAWNED}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " in state " << state);
            TearDown();
            SetUp();
            client_record_t &client = RecentClient(5, state);
            RecentClient(9, CLIENT_SPAWNED);
            ASSERT_GT(SV_FrameWaitMicroseconds(), 20000);
            c.make(client);
            // A description waits for its client to be spawned; until then a
            // connection that never signs on keeps nothing busy.
            bool waits = c.make == cases[2].make && state != CLIENT_SPAWNED;
            if (waits)
                EXPECT_GT(SV_FrameWaitMicroseconds(), 20000);
            else
                EXPECT_EQ(SV_FrameWaitMicroseconds(), FRAME_POLL_MICROSECONDS);
        }
    }
}

// A connection that makes no sign-on progress is due to be dropped after
// "sv_signon_timeout", and the idle wait ends in time for it.
TEST_F(FrameWaitTest, AStalledSignOnEndsTheWaitInTime)
{
    Cvar_Set("sv_mintic", "1000");
    physics_old_time = server_static.last_heartbeat = server_static.log_time = realtime;
    client_record_t &half_open = RecentClient(4, CLIENT_CONNECTED);
    half_open.signon_progress_time = realtime - 30 + 0.05;
    int wait = SV_FrameWaitMicroseconds();
    EXPECT_GT(wait, 30000);
    EXPECT_LT(wait, 50000);
}

TEST_F(FrameWaitTest, TimeOutsOfSilentClientsAndZombiesEndTheWaitInTime)
{
    Cvar_Set("sv_mintic", "1000");
    realtime = 50000; // where a float step of the time-out test is 4 ms
    physics_old_time = server_static.last_heartbeat = server_static.log_time = realtime;
    RecentClient(3, CLIENT_SPAWNED);
    EXPECT_EQ(SV_FrameWaitMicroseconds(), IDLE_WAIT_LIMIT_MICROSECONDS);

    client_record_t &silent = RecentClient(7, CLIENT_CONNECTED);
    silent.channel.last_received_time = float(realtime - 65 + 0.05);
    int wait = SV_FrameWaitMicroseconds();
    // Due in 50 ms; the rounded test may hold up to half a float step (2 ms)
    // earlier, and polling resumes 2 ms before that.
    EXPECT_GT(wait, 30000);
    EXPECT_LT(wait, 46000);
    silent = client_record_t{};

    client_record_t &zombie = RecentClient(7, CLIENT_ZOMBIE);
    zombie.connection_started = realtime - 2 + 0.01;
    wait = SV_FrameWaitMicroseconds();
    EXPECT_GT(wait, 5000);
    EXPECT_LT(wait, 9000);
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
    std::vector<long> drop_ms;   // when the silent client of slot 1 was dropped
    std::vector<long> zombie_ms; // when the zombie of slot 2 was freed
    long idle_frames = 0;        // frames that neither read a datagram nor ran a timed step
};

// The simulated wall clock in microseconds, which the wait reads like the main
// loop's own clock (the main loop gives the frame's millisecond reading).
long simulated_wall;
int64_t SimulatedClock()
{
    return simulated_wall;
}

// With `silent`, slot 0 holds a client that sends every 25 ms (its datagrams
// wake frames of their own), slot 1 one that falls silent at once and slot 2 a
// zombie; their ends are found by SV_DropTimedOutClients's own tests.
LoopRun RunLoop(bool use_idle_wait, long wall_microseconds, long frame_cost_microseconds,
                bool silent = false, double start = 0)
{
    SV_ResetPhysics();
    realtime = start;
    physics_old_time = start;
    long &wall = simulated_wall;
    wall = 0;
    double previous = 0;
    sv_clock_microseconds = SimulatedClock;
    if (use_idle_wait) SV_NoteFrameClock(previous);
    long next_datagram = 25000;
    LoopRun run{{}, 0, {}, {}};
    if (silent) {
        RecentClient(0, CLIENT_SPAWNED);
        RecentClient(1, CLIENT_SPAWNED);
        RecentClient(2, CLIENT_ZOMBIE);
    }
    // Both loops run past the end, so each sees every physics frame due before it.
    while (run.physics_ms.empty() || run.physics_ms.back() * 1000 < wall_microseconds) {
        long wait = use_idle_wait ? SV_FrameWaitMicroseconds() : FRAME_POLL_MICROSECONDS;
        bool datagram = false;
        if (silent && wall + wait >= next_datagram) {
            datagram = true;
            wait = next_datagram > wall ? next_datagram - wall : 0;
            next_datagram += 25000;
            server_static.clients[0].channel.last_received_time = -1; // set below, in its frame
        }
        wall += wait;
        double now = double(wall / 1000) * 0.001;
        realtime += float(now - previous);
        previous = now;
        if (use_idle_wait) SV_NoteFrameClock(previous);
        run.frames++;
        bool stepped = false;
        if (silent) {
            client_record_t *clients = server_static.clients;
            if (clients[0].channel.last_received_time == -1)
                clients[0].channel.last_received_time = float(realtime);
            if (clients[1].state == CLIENT_SPAWNED &&
                clients[1].channel.last_received_time < float(realtime - timeout.value)) {
                clients[1].state = CLIENT_FREE;
                run.drop_ms.push_back(wall / 1000);
                stepped = true;
            }
            SV_DropTimedOutClients(); // frees the zombie, the only slot it would act on
            if (clients[2].state == CLIENT_FREE && run.zombie_ms.empty()) {
                run.zombie_ms.push_back(wall / 1000);
                stepped = true;
            }
        }
        if (realtime - physics_old_time >= double(sv_mintic.value)) {
            physics_old_time = realtime;
            run.physics_ms.push_back(wall / 1000);
            stepped = true;
        }
        if (!datagram && !stepped) run.idle_frames++;
        wall += frame_cost_microseconds;
    }
    sv_clock_microseconds = Sys_Microseconds;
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
        // Each wait ends in the millisecond of the next physics frame.
        EXPECT_EQ(idle.frames, long(idle.physics_ms.size()));
        EXPECT_EQ(idle.idle_frames, 0);
    }
}

// With clients in the slots the waits between their datagrams end in time
// for the time-outs too. Time-outs and physics frames keep to the polling
// wait's milliseconds, though one may come a millisecond later where the real
// time, a sum of one float frame time per frame, rounds the other way for
// fewer frames (as it does between two polling runs whose frames differ in
// number).
TEST_F(FrameWaitTest, WithClientsEveryTimedStepRunsInTime)
{
    auto prepare = [this] {
        TearDown();
        SetUp();
        server_static.last_heartbeat = server_static.log_time = 1e9; // out of the way
        Cvar_Set("timeout", "3");
    };
    // At 0 s and at 50,000 s, where the float test of the time-out rounds by 4 ms.
    for (double start : {0.0, 50000.0}) {
        for (long cost : {0L, 37L, 450L}) {
            SCOPED_TRACE(testing::Message() << "start " << start << ", cost " << cost);
            prepare();
            LoopRun polling = RunLoop(false, 5 * 1000000L, cost, true, start);
            prepare();
            LoopRun waiting = RunLoop(true, 5 * 1000000L, cost, true, start);
            ASSERT_EQ(polling.drop_ms.size(), 1u);
            ASSERT_EQ(polling.zombie_ms.size(), 1u);
            // A time-out waits in the same millisecond as with the polling
            // wait, or one later where its exact time falls on a millisecond
            // and the real time's rounding decides, never earlier.
            for (auto [waited, polled] : {std::pair{waiting.drop_ms, polling.drop_ms},
                                          std::pair{waiting.zombie_ms, polling.zombie_ms}}) {
                ASSERT_EQ(waited.size(), 1u);
                EXPECT_GE(waited[0], polled[0]);
                EXPECT_LE(waited[0], polled[0] + 1);
            }
            // The waits end at the start of the millisecond of a step: a frame
            // with nothing to do is rarer than a physics frame.
            EXPECT_LT(waiting.idle_frames, long(waiting.physics_ms.size()))
                << waiting.idle_frames << " idle frames";
            // Physics frames follow each other at sv_mintic, now and then a
            // millisecond later.
            long late = 0;
            for (size_t i = 1; i < waiting.physics_ms.size(); i++) {
                long gap = waiting.physics_ms[i] - waiting.physics_ms[i - 1];
                ASSERT_TRUE(gap == 30 || gap == 31)
                    << "gap " << gap << " before physics frame " << i;
                late += gap == 31;
            }
            EXPECT_LT(late * 20, long(waiting.physics_ms.size())) << late << " late";
            EXPECT_LT(waiting.frames * 5, polling.frames);
        }
    }
    prepare();
}

} // namespace
