// The reports to the service manager: the status text and when each report goes.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "clients/server_static.h"
#include "console/server_variables.h"
#include "host/service_notify.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "support/notify_socket.h"
#include "support/server_process.h"

namespace
{

class ServiceNotifyTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        SV_RegisterServerVariables();
        // The status counts these records, so clients left by another test would change the
        // numbers.
        memset(server_static.clients, 0, sizeof(server_static.clients));
        sv.state = ss_dead;
    }
    void TearDown() override
    {
        // The environment belongs to the whole process. If these stayed set, a later test could
        // report to a socket that is gone.
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        SV_ResetServiceNotify();
        sv.state = ss_dead;
        memset(server_static.clients, 0, sizeof(server_static.clients));
    }
    std::string Status()
    {
        char text[160];
        SV_FormatServiceStatus(text, sizeof(text));
        return text;
    }
};

TEST_F(ServiceNotifyTest, StatusCountsPlayersAndSpectatorsOnTheLevel)
{
    // A level that is not running is named "(none)".
    EXPECT_EQ(Status(), "map (none), 0/8 players, 0 spectators");
    sv.state = ss_active;
    snprintf(sv.name, sizeof(sv.name), "%s", "dm2");
    server_static.clients[0].state = CLIENT_SPAWNED;
    server_static.clients[3].state = CLIENT_CONNECTED;
    server_static.clients[4].state = CLIENT_CONNECTED;
    server_static.clients[4].spectator = true;
    server_static.clients[5].state = CLIENT_ZOMBIE; // gone: not counted
    // Slots 0 and 3 are the two players, since a client counts from being connected, before it has
    // spawned. Slot 4 is the one spectator and is left out of the player count.
    EXPECT_EQ(Status(), "map dm2, 2/8 players, 1 spectators");
}

TEST_F(ServiceNotifyTest, ReportsGoWhenDueAndOnlyAfterReady)
{
    if (!SV_ServiceNotifyBuiltIn()) GTEST_SKIP() << "built without libsystemd";
    std::string directory = MakeTempDirectory("korvath-notify");
    NotifySocket manager;
    ASSERT_TRUE(manager.Bind(directory + "/notify"));
    setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    // In microseconds: an interval of 2 seconds, so a watchdog report is due every second.
    setenv("WATCHDOG_USEC", "2000000", 1);

    SV_NotifyFrame(100);
    SV_NotifyStopping();
    EXPECT_EQ(manager.Next(0.05), "") << "nothing before ready";

    // Both clocks start here, at 10: the first watchdog report is due at 11 and the first status
    // at 15.
    SV_NotifyReady(10);
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=map (none), 0/8 players, 0 spectators");
    SV_NotifyFrame(10.9);
    EXPECT_EQ(manager.Next(0.05), "");
    SV_NotifyFrame(11.0); // half the watchdog interval
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");
    // 3.9 seconds have passed since the last watchdog report, yet only one is sent, with no
    // catching up: the next message read is the status.
    SV_NotifyFrame(14.9);
    EXPECT_EQ(manager.Next(), "WATCHDOG=1");
    // Only 0.1 seconds after the last watchdog report, so the status goes alone.
    SV_NotifyFrame(15.0); // the status every five seconds
    EXPECT_EQ(manager.Next(), "STATUS=map (none), 0/8 players, 0 spectators");
    SV_NotifyStopping();
    EXPECT_EQ(manager.Next(), "STOPPING=1");
    std::filesystem::remove_all(directory);
}

} // namespace
