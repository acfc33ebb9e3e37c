// The master driven in the process: the probe rule that lists a server, its
// removal by farewell and by silence, the caps, the budgets and the line
// about ignored datagrams.
#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "address_index.h"
#include "master.h"
#include "master_protocol.h"
#include "request_budget.h"

namespace
{

const std::string PROBE = "\xff\xff\xff\xffstatus";
const std::string STATUS_REPLY = "\xff\xff\xff\xffn\\hostname\\arena\\map\\start\n";
const std::string LIST_REQUEST = std::string("c\n\0", 3);

net_address_t Address(uint8_t last, uint16_t port = 27500)
{
    return net_address_t{{127, 0, 0, last}, htons(port)};
}

struct sent_t {
    std::string bytes;
    net_address_t to;
};

class recording_output_t : public ms_output_t
{
  public:
    void Send(const uint8_t *data, int length, net_address_t to) override
    {
        sent.push_back({std::string(reinterpret_cast<const char *>(data), size_t(length)), to});
    }
    void SendMany(const uint8_t *data, int stride, const int *lengths, int count,
                  net_address_t to) override
    {
        for (int i = 0; i < count; i++)
            Send(data + size_t(i) * size_t(stride), lengths[i], to);
    }
    void Print(const char *line) override { lines += line; }

    std::vector<sent_t> sent;
    std::string lines;
};

class MasterTest : public ::testing::Test
{
  protected:
    void Make(ms_settings_t settings = {})
    {
        settings.period = 10;
        master_ = std::make_unique<ms_master_t>(settings, &out_);
    }
    void SetUp() override { Make(); }

    void From(net_address_t from, const std::string &bytes, double now = 0)
    {
        master_->Datagram(from, reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()),
                          now);
    }
    void Heartbeat(net_address_t from, double now = 0) { From(from, "a\n1\n0\n", now); }
    // A heartbeat and the reply to the master's probe.
    void ListServer(net_address_t server, double now = 0)
    {
        Heartbeat(server, now);
        From(server, STATUS_REPLY, now);
        ASSERT_TRUE(master_->IsListed(server));
    }
    int ProbesTo(net_address_t to) const
    {
        return int(std::count_if(out_.sent.begin(), out_.sent.end(), [&](const sent_t &s) {
            return s.bytes == PROBE && NET_SameAddress(s.to, to);
        }));
    }
    // The list the master sends `asker` now, decoded.
    std::vector<net_address_t> ListFor(net_address_t asker, double now = 0)
    {
        out_.sent.clear();
        From(asker, LIST_REQUEST, now);
        std::vector<net_address_t> servers;
        bool last = false;
        for (const sent_t &s : out_.sent) {
            EXPECT_TRUE(NET_SameAddress(s.to, asker));
            EXPECT_TRUE(MS_DecodeListDatagram(reinterpret_cast<const uint8_t *>(s.bytes.data()),
                                              int(s.bytes.size()), &servers, &last));
        }
        EXPECT_TRUE(last || out_.sent.empty());
        return servers;
    }

    recording_output_t out_;
    std::unique_ptr<ms_master_t> master_;
};

TEST_F(MasterTest, HeartbeatIsListedOnlyAfterTheProbeIsAnswered)
{
    net_address_t server = Address(2);
    Heartbeat(server);
    EXPECT_EQ(ProbesTo(server), 1);
    EXPECT_FALSE(master_->IsListed(server));
    Heartbeat(server); // a second heartbeat while the probe is out sends no second probe
    EXPECT_EQ(ProbesTo(server), 1);
    EXPECT_TRUE(ListFor(Address(9, 4000)).empty());

    From(server, STATUS_REPLY);
    EXPECT_TRUE(master_->IsListed(server));
    EXPECT_NE(out_.lines.find("Listed 127.0.0.2:27500 (1 listed)\n"), std::string::npos);
    std::vector<net_address_t> list = ListFor(Address(9, 4000));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(NET_SameAddress(list[0], server));
}

TEST_F(MasterTest, RepliesNotAskedForOrNotStatusListNothing)
{
    // A reply from an address that was never probed, or from another port of a probed one.
    From(Address(3), STATUS_REPLY);
    Heartbeat(Address(4));
    From(Address(4, 27501), STATUS_REPLY);
    EXPECT_FALSE(master_->IsListed(Address(3)));
    EXPECT_FALSE(master_->IsListed(Address(4, 27501)));
    EXPECT_FALSE(master_->IsListed(Address(4)));

    // A printed-text reply that is no status reply ends the probe without listing.
    From(Address(4), "\xff\xff\xff\xffnBad rcon_password.\n");
    EXPECT_FALSE(master_->IsListed(Address(4)));
    EXPECT_EQ(master_->ProbeCount(), 0);
    From(Address(4), STATUS_REPLY);
    EXPECT_FALSE(master_->IsListed(Address(4)));
}

TEST_F(MasterTest, UnansweredProbeIsSentThreeTimesThenGivenUp)
{
    net_address_t nobody = Address(5);
    Heartbeat(nobody, 100);
    master_->Tick(101);
    EXPECT_EQ(ProbesTo(nobody), 1);
    master_->Tick(102);
    master_->Tick(104);
    EXPECT_EQ(ProbesTo(nobody), 3);
    EXPECT_EQ(master_->ProbeCount(), 1);
    master_->Tick(106);
    EXPECT_EQ(master_->ProbeCount(), 0);
    EXPECT_EQ(ProbesTo(nobody), 3);
    From(nobody, STATUS_REPLY, 106.5);
    EXPECT_FALSE(master_->IsListed(nobody));
}

TEST_F(MasterTest, FarewellRemovesAtOnceAndSilenceAfterThreePeriods)
{
    ListServer(Address(6), 0);
    ListServer(Address(7), 0);
    ListServer(Address(8), 0);
    From(Address(6), "C\n", 1);
    EXPECT_FALSE(master_->IsListed(Address(6)));
    EXPECT_NE(out_.lines.find("Removed 127.0.0.6:27500 (farewell; 2 listed)\n"), std::string::npos);

    // Address 7 keeps beating every period; address 8 falls silent. The period is 10 s.
    for (double t = 10; t <= 30; t += 10) {
        Heartbeat(Address(7), t);
        master_->Tick(t);
    }
    EXPECT_TRUE(master_->IsListed(Address(8)));
    master_->Tick(31); // silence is checked once a second
    EXPECT_FALSE(master_->IsListed(Address(8)));
    EXPECT_TRUE(master_->IsListed(Address(7)));
    EXPECT_NE(out_.lines.find("Removed 127.0.0.8:27500 (no heartbeat; 1 listed)\n"),
              std::string::npos);

    // A farewell during the probe ends the probe.
    Heartbeat(Address(10), 31);
    From(Address(10), "C\n", 31);
    From(Address(10), STATUS_REPLY, 31);
    EXPECT_FALSE(master_->IsListed(Address(10)));
}

TEST_F(MasterTest, ListStaysRightThroughRemovalsFromTheMiddle)
{
    for (uint8_t i = 1; i <= 240; i++)
        ListServer(Address(i, uint16_t(1000 + i)));
    for (uint8_t i = 1; i <= 240; i += 3)
        From(Address(i, uint16_t(1000 + i)), "C\n");
    std::vector<net_address_t> list = ListFor(Address(250, 4000));
    ASSERT_EQ(list.size(), 160u);
    EXPECT_EQ(out_.sent.size(), 1u);
    for (uint8_t i = 1; i <= 240; i++) {
        bool in = std::any_of(list.begin(), list.end(), [&](net_address_t a) {
            return NET_SameAddress(a, Address(i, uint16_t(1000 + i)));
        });
        EXPECT_EQ(in, (i - 1) % 3 != 0) << int(i);
    }
}

TEST_F(MasterTest, CapsOnListedServersAndOnProbes)
{
    ms_settings_t settings;
    settings.max_servers = 2;
    settings.max_probes = 1;
    Make(settings);
    ListServer(Address(1));
    Heartbeat(Address(2));
    Heartbeat(Address(3)); // the one probe slot is taken
    EXPECT_EQ(ProbesTo(Address(3)), 0);
    From(Address(2), STATUS_REPLY);
    Heartbeat(Address(3)); // the list is full
    EXPECT_EQ(ProbesTo(Address(3)), 0);
    EXPECT_EQ(master_->ListedCount(), 2);
    EXPECT_EQ(master_->Counters().refused_full, 2);
}

TEST_F(MasterTest, ProbesInFlightCountAgainstTheListCap)
{
    ms_settings_t settings;
    settings.max_servers = 2;
    settings.max_probes = 4;
    Make(settings);
    ListServer(Address(1));
    Heartbeat(Address(2));
    Heartbeat(Address(3)); // one place is left, and the probe to address 2 holds it
    EXPECT_EQ(ProbesTo(Address(3)), 0);
    From(Address(2), STATUS_REPLY);
    From(Address(3), STATUS_REPLY);
    EXPECT_EQ(master_->ListedCount(), 2);
    EXPECT_FALSE(master_->IsListed(Address(3)));
}

TEST_F(MasterTest, RepliesBeyondASendersBudgetAreNotSent)
{
    ms_settings_t settings;
    settings.budget_rate = 2;
    settings.budget_burst = 3;
    Make(settings);
    net_address_t asker = Address(20, 5000);
    From(asker, std::string("k\0", 2), 0);
    ASSERT_EQ(out_.sent.size(), 1u);
    EXPECT_EQ(out_.sent[0].bytes, "\xff\xff\xff\xffl");
    From(asker, LIST_REQUEST, 0);
    From(Address(20, 5001), LIST_REQUEST, 0); // another port of the same address shares the budget
    EXPECT_EQ(out_.sent.size(), 3u);
    From(asker, LIST_REQUEST, 0);
    EXPECT_EQ(out_.sent.size(), 3u);
    From(Address(21, 5000), LIST_REQUEST, 0); // another address has its own
    EXPECT_EQ(out_.sent.size(), 4u);
    From(asker, LIST_REQUEST, 0.5); // one token back after half a second
    EXPECT_EQ(out_.sent.size(), 5u);
    EXPECT_EQ(master_->Counters().over_budget, 1);

    // Forged heartbeats naming one victim draw only its budget of probes.
    for (int port = 1; port <= 10; port++)
        Heartbeat(Address(30, uint16_t(port)), 10);
    EXPECT_EQ(master_->ProbeCount(), 3);
}

TEST_F(MasterTest, IgnoredDatagramsGetOneLinePerInterval)
{
    for (int i = 0; i < 5; i++)
        From(Address(40), "garbage", i);
    EXPECT_EQ(out_.lines, "Ignored a datagram from 127.0.0.40:27500: malformed\n");
    From(Address(41), "x", 12);
    EXPECT_EQ(out_.lines, "Ignored a datagram from 127.0.0.40:27500: malformed\n"
                          "Ignored a datagram from 127.0.0.41:27500: malformed (and 4 more since "
                          "the last such line)\n");
    EXPECT_EQ(master_->Counters().ignored, 6);
    EXPECT_TRUE(out_.sent.empty());
}

TEST(AddressIndex, AgreesWithAMapThroughChurn)
{
    ms_address_index_t index(500);
    std::map<uint64_t, int> model;
    std::mt19937 random(7);
    auto key = [](net_address_t a) { return (uint64_t(a.ip[3]) << 16) | a.port; };
    for (int step = 0; step < 20000; step++) {
        // Few distinct addresses, so that runs of neighbours form and break up.
        net_address_t a{{10, 0, 0, uint8_t(random() % 40)}, uint16_t(random() % 20)};
        bool present = model.count(key(a)) != 0;
        EXPECT_EQ(index.Find(a), present ? model[key(a)] : -1);
        if (present && random() % 2) {
            index.Erase(a);
            model.erase(key(a));
        } else if (!present && model.size() < 500) {
            index.Insert(a, step);
            model[key(a)] = step;
        } else if (present) {
            index.Move(a, step);
            model[key(a)] = step;
        }
    }
    for (int last = 0; last < 40; last++)
        for (uint16_t port = 0; port < 20; port++) {
            net_address_t a{{10, 0, 0, uint8_t(last)}, port};
            auto found = model.find(key(a));
            EXPECT_EQ(index.Find(a), found == model.end() ? -1 : found->second);
        }
}

TEST(RequestBudget, RefillsAtItsRateUpToItsBurst)
{
    // A key of the test's own, under which addresses 1 and 2 take buckets of
    // their own (slots 1 and 8 of 16); a drawn key would make them share one
    // bucket one time in sixteen.
    const uint64_t key[2] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full};
    ms_request_budget_t budget(16, 1, 3, key);
    net_address_t a = Address(1), b = Address(2);
    EXPECT_TRUE(budget.Take(a, 3, 0));
    EXPECT_FALSE(budget.Take(a, 1, 0));
    EXPECT_TRUE(budget.Take(b, 1, 0));
    EXPECT_FALSE(budget.Take(a, 2, 1)); // one token back, not two
    EXPECT_TRUE(budget.Take(a, 1, 1));
    EXPECT_TRUE(budget.Take(a, 3, 100)); // never more than the burst
    EXPECT_FALSE(budget.Take(a, 1, 100));
}

TEST(RequestBudget, ABucketInDebtIsSharedNotTakenOver)
{
    // One bucket only: every address maps to it.
    ms_request_budget_t budget(1, 1, 2);
    EXPECT_TRUE(budget.Take(Address(1), 2, 0));
    EXPECT_FALSE(budget.Take(Address(2), 1, 0)); // address 1's debt is not wiped
    EXPECT_TRUE(budget.Take(Address(2), 2, 2));  // a full bucket passes to the new address
    EXPECT_FALSE(budget.Take(Address(1), 1, 2));
}

} // namespace
