// The real korvath-master with three real servers on loopback, seen through
// korvath-client list: a farewell removes a server at once, a killed one goes
// after three silent periods, and a heartbeat from a port where nothing runs
// lists nothing.
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "host/service_notify.h"
#include "net/net_address.h"
#include "support/demo_server.h"
#include "support/notify_socket.h"
#include "support/server_process.h"

namespace
{

constexpr double PERIOD = 1; // the master's heartbeat period; silence of 3 s removes a server

std::string Program(const char *name)
{
    return std::string(KORVATH_BINARY_DIR) + "/" + name;
}

// A heartbeat from a socket that is closed at once: its port runs nothing.
std::string HeartbeatFromNowhere(uint16_t master_port)
{
    uint16_t port = 0;
    int fd = BindAnyLoopbackPort(&port);
    sockaddr_in master = NET_AddressToSockaddr(net_address_t{{127, 0, 0, 1}, htons(master_port)});
    const char heartbeat[] = "a\n1\n0\n";
    sendto(fd, heartbeat, sizeof(heartbeat) - 1, 0, reinterpret_cast<sockaddr *>(&master),
           sizeof(master));
    close(fd);
    return "127.0.0.1:" + std::to_string(port);
}

class MasterWithServers : public ::testing::Test
{
  protected:
    // The servers start first and the master after them: their first heartbeats
    // are lost, and the test's own "heartbeat" commands list them, so that no
    // server falls silent for three periods while the others are starting.
    void SetUp() override
    {
        master_port_ = FreeLoopbackPort();
        for (auto &server : servers_) {
            server = std::make_unique<DemoServer>();
            ASSERT_EQ(server->Start({"+setmaster", "127.0.0.1:" + std::to_string(master_port_)}),
                      "");
        }
        ASSERT_TRUE(
            master_.StartProgram(Program("korvath-master"), {"-port", std::to_string(master_port_),
                                                             "--timeout", std::to_string(PERIOD)}));
        ASSERT_TRUE(master_.WaitFor("korvath-master: listening on")) << master_.Output();
        nowhere_ = HeartbeatFromNowhere(master_port_);
    }

    CommandRun List(const std::string &extra = "")
    {
        return RunCommand(Program("client/korvath-client") + " list 127.0.0.1:" +
                          std::to_string(master_port_) + " --timeout 2" + extra);
    }

    // Waits for the master to print `text`, making the servers still named
    // beat on the way (on their own they beat only every five minutes).
    bool WaitKeepingAlive(const std::string &text, std::initializer_list<int> alive, double seconds)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (int i : alive) {
                servers_[size_t(i)]->process.Send("heartbeat\n");
                servers_[size_t(i)]->process.ReadOutput();
            }
            if (master_.WaitFor(text, 0.3)) return true;
        }
        return false;
    }

    uint16_t master_port_ = 0;
    ServerProcess master_;
    std::string nowhere_;
    std::unique_ptr<DemoServer> servers_[3];
};

TEST_F(MasterWithServers, FarewellSilenceAndForgedHeartbeat)
{
    for (auto &server : servers_)
        ASSERT_TRUE(WaitKeepingAlive("Listed " + server->Address(), {0, 1, 2}, 20))
            << master_.Output();
    CommandRun run = List();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (auto &server : servers_)
        EXPECT_NE(run.output.find(server->Address() + " "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Korvath demo arena"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("3 servers, 3 answered\n"), std::string::npos) << run.output;

    // The first says farewell as it quits.
    servers_[0]->process.Send("quit\n");
    ASSERT_TRUE(WaitKeepingAlive("Removed " + servers_[0]->Address() + " (farewell", {1, 2}, 10))
        << master_.Output();

    // The second is killed and says nothing; the third keeps beating.
    servers_[1]->process.Signal(SIGKILL);
    ASSERT_TRUE(WaitKeepingAlive("Removed " + servers_[1]->Address() + " (no heartbeat", {2},
                                 3 * PERIOD + 5))
        << master_.Output();
    run = List(" --json");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("\"address\": \"" + servers_[2]->Address() + "\""), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find(servers_[0]->Address()), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(servers_[1]->Address()), std::string::npos) << run.output;

    EXPECT_EQ(master_.Output().find("Removed " + servers_[2]->Address()), std::string::npos)
        << master_.Output();

    // The forged heartbeat, sent first of all, listed nothing: nothing answered its probes.
    EXPECT_EQ(master_.Output().find("Listed " + nowhere_), std::string::npos) << master_.Output();
    EXPECT_EQ(run.output.find(nowhere_), std::string::npos) << run.output;

    master_.Signal(SIGTERM);
    ASSERT_TRUE(master_.WaitExit(5));
    EXPECT_EQ(master_.ExitCode(), 0);
    EXPECT_NE(master_.Output().find("korvath-master: stopping with 1 servers listed\n"),
              std::string::npos)
        << master_.Output();
}

TEST(MasterService, ReadyOnceBoundAndStoppingOnSigterm)
{
    // The master is built with the same libsystemd as the server.
    if (!SV_ServiceNotifyBuiltIn()) GTEST_SKIP() << "built without libsystemd";
    std::string directory = MakeTempDirectory();
    NotifySocket manager;
    ASSERT_TRUE(manager.Bind(directory + "/notify"));
    uint16_t port = FreeLoopbackPort();
    ServerProcess master;
    setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    bool started = master.StartProgram(Program("korvath-master"), {"-port", std::to_string(port)});
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started);
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=0 servers listed, 0 probes awaiting a reply");
    EXPECT_TRUE(master.WaitFor("korvath-master: listening on 0.0.0.0:" + std::to_string(port)));
    master.Signal(SIGTERM);
    EXPECT_EQ(manager.NextWith("STOPPING=1"), "STOPPING=1");
    EXPECT_TRUE(master.WaitExit(5));
    EXPECT_EQ(master.ExitCode(), 0);
    std::filesystem::remove_all(directory);
}

TEST(MasterCommandLine, BadValuesStopWithTheUsage)
{
    const char *cases[] = {"-port 0",
                           "-port 70000",
                           "-ip 300.1.1.1",
                           "--timeout 0",
                           "--timeout x",
                           "--max-servers 0",
                           "--max-servers 1000001",
                           "--max-probes 100001",
                           "--budget -1",
                           "--bogus 1",
                           "-port"};
    for (const char *arguments : cases) {
        CommandRun run = RunCommand(Program("korvath-master") + " " + arguments + " 2>&1");
        EXPECT_EQ(run.exit_code, 2) << arguments << "\n" << run.output;
        EXPECT_NE(run.output.find("usage: korvath-master"), std::string::npos) << run.output;
    }
    CommandRun help = RunCommand(Program("korvath-master") + " --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("usage: korvath-master"), std::string::npos);
}

} // namespace
