// Address filters and the master servers.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "common/file_system.h"
#include "connectionless_fixture.h"

namespace
{

// Base of the filter and master tests: each drives the server through its console commands and
// compares the printed text and the effect.
class Filters : public ConnectionlessTest
{
  protected:
    // SV_FilterPacket takes no argument and judges the sender left in net_packet_from, so the
    // helper overwrites that global first. The port is fixed because a filter holds only four
    // octets.
    bool Refused(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
    {
        net_packet_from = net_address_t{{a, b, c, d}, htons(27001)};
        return SV_FilterPacket();
    }
    std::string Run(const std::string &line)
    {
        return CaptureOutput([&] { Cmd_ExecuteLine(line.c_str()); });
    }
};

TEST_F(Filters, MasksFromTheAddressText)
{
    // A run of 200 digits fits no integer type. The octet must still come out as 255, and the ".1"
    // behind it must still be read.
    const std::string long_run = std::string(200, '9') + ".1";
    // Each expected value is the mask followed by the address. Octets keep their low eight bits
    // (300 - 256 = 44), and an octet that ends up zero gets mask 0, so it matches anything: 256
    // becomes 0 and turns into a wildcard. A fifth number is ignored.
    struct {
        const char *text;
        ip_filter_t expected;
    } cases[] = {
        {"192.168", {{255, 255, 0, 0}, {192, 168, 0, 0}}},
        {"192.168.0.0", {{255, 255, 0, 0}, {192, 168, 0, 0}}},
        {"300.1.1.1", {{255, 255, 255, 255}, {44, 1, 1, 1}}},
        {"256.1.1.1", {{0, 255, 255, 255}, {0, 1, 1, 1}}},
        {"10.0.0.1.99", {{255, 0, 0, 255}, {10, 0, 0, 1}}},
        {long_run.c_str(), {{255, 255, 0, 0}, {255, 1, 0, 0}}},
    };
    for (const auto &c : cases) {
        ip_filter_t f;
        ASSERT_TRUE(SV_StringToFilter(c.text, &f)) << c.text;
        EXPECT_EQ(memcmp(&f, &c.expected, sizeof(f)), 0) << c.text;
    }
    ip_filter_t f;
    // The message quotes the text from the faulty octet onwards, not the whole argument.
    std::string out = CaptureOutput([&] { EXPECT_FALSE(SV_StringToFilter("10.x.1", &f)); });
    EXPECT_EQ(out, "Bad filter address: x.1\n");
}

TEST_F(Filters, FilterbanTurnsTheListFromBanToAllow)
{
    // The three zero octets are wildcards, so this one entry covers every address that starts with
    // 10.
    Run("addip 10.0.0.0");
    EXPECT_TRUE(Refused(10, 1, 2, 3));
    EXPECT_FALSE(Refused(11, 0, 0, 1));
    Cvar_Set("filterban", "0");
    EXPECT_FALSE(Refused(10, 1, 2, 3));
    EXPECT_TRUE(Refused(11, 0, 0, 1));
    SV_ClearFilters();
    EXPECT_TRUE(Refused(11, 0, 0, 1)); // an empty allow list serves nobody
}

TEST_F(Filters, FailedAddLeavesAFreedEntryThatTheNextAddReuses)
{
    EXPECT_EQ(Run("addip 10.0.0.1"), "");
    EXPECT_EQ(Run("addip bogus"), "Bad filter address: bogus\n");
    // The malformed address still used up an entry: one good filter plus one freed entry make two.
    EXPECT_EQ(SV_FilterCount(), 2);
    EXPECT_FALSE(Refused(255, 255, 255, 255)); // a freed entry matches nobody
    Run("addip 172.16");
    EXPECT_EQ(SV_FilterCount(), 2);
    // 172.16 went into the freed entry, so the count stayed at two. The listing pads each octet to
    // three characters.
    EXPECT_EQ(Run("listip"), "Filter list:\n 10.  0.  0.  1\n172. 16.  0.  0\n");
    EXPECT_EQ(Run("removeip 10.0.0.2"), "Didn't find 10.0.0.2.\n");
    EXPECT_EQ(Run("removeip 10.0.0.1"), "Removed.\n");
    EXPECT_EQ(Run("listip"), "Filter list:\n172. 16.  0.  0\n");
}

TEST_F(Filters, FullListRefusesNewEntries)
{
    // Both varying octets stay within 1..250, so none becomes a wildcard and no two filters are
    // equal: i = 250 gives 10.2.1.
    for (int i = 0; i < MAX_IP_FILTERS; i++)
        Run("addip 10." + std::to_string(i / 250 + 1) + "." + std::to_string(i % 250 + 1));
    EXPECT_EQ(Run("addip 11.1.1.1"), "IP filter list is full\n");
    // Unlike a malformed address, an add to a full list leaves the count alone.
    EXPECT_EQ(SV_FilterCount(), MAX_IP_FILTERS);
}

TEST_F(Filters, WriteipSavesCommandsThatRebuildTheList)
{
    snprintf(com_game_path, sizeof(com_game_path), "%s", dir_.c_str());
    Run("addip 192.168");
    Run("addip 10.20.30.40");
    EXPECT_EQ(Run("writeip"), "Writing " + dir_ + "/listip.cfg.\n");
    std::ifstream in(dir_ + "/listip.cfg");
    std::stringstream text;
    text << in.rdbuf();
    // The short form is saved as four octets; its zeros read back as wildcards, so the replay
    // below gives the same mask.
    EXPECT_EQ(text.str(), "addip 192.168.0.0\naddip 10.20.30.40\n");

    SV_ClearFilters();
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);)
        Run(line);
    EXPECT_EQ(Run("listip"), "Filter list:\n192.168.  0.  0\n 10. 20. 30. 40\n");

    // This directory does not exist, so opening the file fails, after the "Writing" line has
    // already been printed.
    snprintf(com_game_path, sizeof(com_game_path), "%s/missing", dir_.c_str());
    EXPECT_EQ(Run("writeip"), "Writing " + dir_ + "/missing/listip.cfg.\nCouldn't open " + dir_ +
                                  "/missing/listip.cfg\n");
    // The path is a global and would otherwise carry over into later tests.
    com_game_path[0] = 0;
}

using Masters = Filters;

TEST_F(Masters, SetmasterPingsEachMasterOnItsPort)
{
    // A value other than the expected one, so that the reset checked below is visible.
    server_static.last_heartbeat = 50;
    std::string out = Run("setmaster 127.0.0.1 10.0.0.9:27111");
    EXPECT_EQ(out, "Master server at 127.0.0.1:27000\nSending a ping.\n"
                   "Master server at 10.0.0.9:27111\nSending a ping.\n");
    ASSERT_EQ(replies.size(), 2u);
    // The length is given because a string built from the bare literal would end at the zero byte,
    // which is part of the ping.
    EXPECT_EQ(replies[0].bytes, std::string("k\0", 2));
    EXPECT_EQ(ntohs(replies[1].to.port), 27111);
    // A time this far in the past makes the next heartbeat due at once.
    EXPECT_EQ(server_static.last_heartbeat, -99999);

    EXPECT_EQ(Run("setmaster none"), "Setting nomaster mode.\n");
    EXPECT_EQ(SV_MasterEntry(0)->port, 0);
}

TEST_F(Masters, NoMoreThanEightAreKept)
{
    std::string line = "setmaster";
    for (int i = 1; i <= 10; i++)
        line += " 10.0.1." + std::to_string(i);
    Run(line);
    EXPECT_EQ(replies.size(), size_t(MAX_MASTERS));
    // Ten addresses were offered; the last entry holds the eighth, so the first ones are kept and
    // the surplus is dropped.
    EXPECT_EQ(SV_MasterEntry(MAX_MASTERS - 1)->ip[3], 8);
}

TEST_F(Masters, HeartbeatEveryFiveMinutesCountsConnectedClients)
{
    Run("setmaster 10.0.0.9");
    // Setting the master already sent a ping, which must not count as a heartbeat.
    replies.clear();
    server_static.clients[0].state = CLIENT_SPAWNED;
    server_static.clients[1].state = CLIENT_CONNECTED;
    server_static.clients[2].state = CLIENT_SPAWNED;
    server_static.clients[2].spectator = 1;
    // The zombie is left out of the count; the connected client, the player and the spectator make
    // the 3 in the reply.
    server_static.clients[3].state = CLIENT_ZOMBIE;
    // The sequence is raised before it is sent, so 6 goes out as 7.
    server_static.heartbeat_sequence = 6;
    EXPECT_EQ(CaptureOutput(SV_MasterHeartbeat), "Sending heartbeat to 10.0.0.9:27000\n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, "a\n7\n3\n");

    // One second short of the 300 that must pass, so nothing is sent. The heartbeat command then
    // forces one without any more waiting.
    realtime += 299;
    CaptureOutput(SV_MasterHeartbeat);
    EXPECT_EQ(replies.size(), 1u);
    Run("heartbeat");
    CaptureOutput(SV_MasterHeartbeat);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].bytes, "a\n8\n3\n");

    EXPECT_EQ(CaptureOutput(SV_MasterShutdown), "Sending heartbeat to 10.0.0.9:27000\n");
    EXPECT_EQ(replies.back().bytes, "C\n");
}

} // namespace
