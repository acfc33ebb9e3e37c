// The server under a service manager: readiness, status, watchdog, reload and
// stop reported on the notification socket the manager hands it.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <unistd.h>

#include "host/service_notify.h"
#include "support/notify_socket.h"
#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

class ServiceNotify : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!SV_ServiceNotifyBuiltIn()) GTEST_SKIP() << "built without libsystemd";
        base_ = CopyDemoContent();
        ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
        ASSERT_TRUE(manager_.Bind(base_ + "/notify"));
    }
    void TearDown() override
    {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        if (!base_.empty()) fs::remove_all(base_);
    }

    // Starts the server with the socket in its environment, as a manager does.
    bool Start(ServerProcess &server, uint16_t port)
    {
        setenv("NOTIFY_SOCKET", manager_.Path().c_str(), 1);
        bool started = server.Start({"-basedir", base_, "-port", std::to_string(port)});
        unsetenv("NOTIFY_SOCKET");
        return started;
    }

    std::string Next(double seconds = 20) { return manager_.Next(seconds); }
    std::string NextWith(const std::string &part) { return manager_.NextWith(part); }

    std::string base_;
    NotifySocket manager_;
};

// True when the server answers a ping on its port.
bool AnswersPing(uint16_t port)
{
    int handle = SendOutOfBand(port, "ping");
    pollfd wait = {handle, POLLIN, 0};
    char answer[16] = {};
    bool answered = poll(&wait, 1, 5000) == 1 && recv(handle, answer, sizeof(answer), 0) == 1;
    close(handle);
    return answered && answer[0] == 'l';
}

TEST_F(ServiceNotify, ReadyOnceServingThenReloadAndStopping)
{
    uint16_t port = FreeLoopbackPort();
    ServerProcess server;
    ASSERT_TRUE(Start(server, port));
    std::string ready = Next();
    // The first report: ready, with the level and its players (the demo's
    // server.cfg sets maxclients 8).
    EXPECT_EQ(ready, "READY=1\nSTATUS=map start, 0/8 players, 0 spectators") << server.Output();
    EXPECT_TRUE(AnswersPing(port)) << "ready before the socket answers";
    EXPECT_TRUE(server.WaitFor("Building PHS...\n", 1)) << server.Output();

    server.Signal(SIGHUP);
    EXPECT_EQ(NextWith("RELOADING=1"), "RELOADING=1");
    EXPECT_EQ(Next(), "READY=1");

    server.Send("quit\n");
    EXPECT_EQ(NextWith("STOPPING=1"), "STOPPING=1") << server.Output();
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    EXPECT_EQ(server.ExitCode(), 0);
}

TEST_F(ServiceNotify, WatchdogAtHalfTheIntervalWhenAsked)
{
    setenv("WATCHDOG_USEC", "200000", 1);
    ServerProcess server;
    ASSERT_TRUE(Start(server, FreeLoopbackPort()));
    unsetenv("WATCHDOG_USEC");
    ASSERT_NE(NextWith("READY=1"), "") << server.Output();
    int watchdogs = 0;
    for (std::string report = Next(2); !report.empty() && watchdogs < 3; report = Next(2))
        if (report == "WATCHDOG=1") watchdogs++;
    EXPECT_EQ(watchdogs, 3) << server.Output();
    server.Signal(SIGTERM);
    EXPECT_EQ(NextWith("STOPPING=1"), "STOPPING=1");
    ASSERT_TRUE(server.WaitExit());
    EXPECT_EQ(server.ExitCode(), 0);
}

// A server that cannot build its first level never reports ready; its exit
// status tells the manager.
TEST_F(ServiceNotify, NoReadinessWithoutALevel)
{
    fs::remove(base_ + "/mp/maps/start.bsp");
    ServerProcess server;
    ASSERT_TRUE(Start(server, FreeLoopbackPort()));
    ASSERT_TRUE(server.WaitExit()) << server.Output();
    EXPECT_EQ(server.ExitCode(), 1);
    EXPECT_EQ(Next(0.2), "") << "nothing is reported for a server that never served";
}

} // namespace
