// Budgets of the out-of-band requests: per sender and kind, the server-wide
// challenge budget that serves quiet addresses first, the rcon lock-out, the
// console lines of bad datagrams, and challenges that a flood of other
// addresses cannot take from an honest client.
#include <gtest/gtest.h>
#include <memory>

#include "connectionless_fixture.h"
#include "net/challenges.h"
#include "net/hex_text.h"
#include "net/request_budgets.h"

namespace
{

net_address_t Address(uint32_t n, int port = 27001)
{
    return {{uint8_t(10 + (n >> 24)), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)},
            htons(uint16_t(port))};
}

class RequestBudgets : public ConnectionlessTest
{
  protected:
    void SetUp() override
    {
        ConnectionlessTest::SetUp();
        SV_RegisterBudgetVariables();
        Cvar_Set("rcon_password", "budgetsecret");
    }
    // How many of `count` requests from `from` got a reply.
    int Answered(const std::string &request, int count, net_address_t from = kPeer)
    {
        size_t before = replies.size();
        for (int i = 0; i < count; i++)
            Request(request, from);
        return int(replies.size() - before);
    }
    std::string Challenge() const { return "getchallenge 1 " + std::string(256, 'C'); }
};

struct kind_case_t {
    const char *name;
    const char *variable;
    std::string request;
};

class EachKind : public RequestBudgets, public ::testing::WithParamInterface<kind_case_t>
{
};

TEST_P(EachKind, OverItsBudgetASenderGetsNoReplyUntilTheBucketRefills)
{
    const kind_case_t &c = GetParam();
    Cvar_Set(c.variable, "2");
    Cvar_Set((std::string(c.variable) + "_burst").c_str(), "3");
    EXPECT_EQ(Answered(c.request, 6), 3);
    // Another address has a budget of its own.
    EXPECT_EQ(Answered(c.request, 1, Address(77)), 1);
    realtime += 0.5; // one more request's worth at 2 a second
    EXPECT_EQ(Answered(c.request, 3), 1);
    // 0 switches the budget off.
    Cvar_Set(c.variable, "0");
    EXPECT_EQ(Answered(c.request, 10), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EachKind,
    ::testing::Values(kind_case_t{"Ping", "sv_budget_ping", "ping"},
                      kind_case_t{"LoneK", "sv_budget_ping", "k"},
                      kind_case_t{"Status", "sv_budget_status", "status"},
                      kind_case_t{"Log", "sv_budget_log", "log"},
                      kind_case_t{"Challenge", "sv_budget_challenge",
                                  "getchallenge 1 " + std::string(256, 'C')},
                      kind_case_t{"Connect", "sv_budget_connect", "connect 27 1 2 \"\\name\\x\""},
                      kind_case_t{"Rcon", "sv_budget_rcon", "rcon budgetsecret serverinfo"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RequestBudgets, DefaultsLet32PlayersBehindOneAddressJoinInTheSameSecond)
{
    // Each of them asks for a challenge and connects, some twice over.
    EXPECT_EQ(Answered(Challenge(), 96), 96);
    EXPECT_EQ(Answered("connect 27 1 2 \"\\name\\x\"", 96), 96);
    EXPECT_EQ(Answered("ping", 100), 100);
    EXPECT_EQ(Answered("status", 40), 40);
    EXPECT_EQ(sv_requests_over_budget, 0);
}

TEST_F(RequestBudgets, WhenTheServerWideChallengeBudgetRunsShortQuietAddressesComeFirst)
{
    Cvar_Set("sv_budget_challenge_global", "10");
    // A flood from 20 addresses takes the whole bucket at once ...
    int served = 0;
    for (uint32_t i = 0; i < 20; i++)
        served += Answered(Challenge(), 1, Address(i));
    EXPECT_EQ(served, 10);
    // ... and, asking again, only what has come back since above the half:
    // after its first few requests a flooding address is not quiet.
    realtime += 0.7; // 7 tokens: 7, 6 and 5 are taken, 4 left
    for (int round = 0; round < 3; round++)
        for (uint32_t i = 0; i < 20; i++)
            served += Answered(Challenge(), 1, Address(i));
    realtime += 0.7; // the lower half is full again; no address has been quiet
    served = 0;
    for (int round = 0; round < 3; round++)
        for (uint32_t i = 0; i < 20; i++)
            served += Answered(Challenge(), 1, Address(i));
    EXPECT_EQ(served, 3);
    // The lower half stays for addresses that have been quiet.
    EXPECT_EQ(Answered(Challenge(), 1, Address(1000)), 1);
    EXPECT_EQ(Answered(Challenge(), 1, Address(1001)), 1);
    EXPECT_EQ(Answered(Challenge(), 1, Address(1002)), 1);
    EXPECT_EQ(Answered(Challenge(), 1, Address(1003)), 1);
    EXPECT_EQ(Answered(Challenge(), 1, Address(1004)), 0); // the bucket is empty
    // A client that tries again after a lost datagram is still quiet.
    realtime += 0.5;
    EXPECT_EQ(Answered(Challenge(), 3, Address(1000)), 2);
}

TEST_F(RequestBudgets, StatusRepliesHaveAServerWideBudgetToo)
{
    Cvar_Set("sv_budget_status_global", "10");
    int served = 0;
    for (uint32_t i = 0; i < 30; i++)
        served += Answered("status", 1, Address(i));
    EXPECT_EQ(served, 10);
    realtime += 0.5;
    EXPECT_EQ(Answered("status", 10, Address(99)), 5);
}

TEST_F(RequestBudgets, ThreeWrongRconPasswordsLockTheAddressOutFor30Seconds)
{
    std::string out;
    for (int i = 0; i < 3; i++)
        out += Request("rcon guess" + std::to_string(i) + " serverinfo");
    EXPECT_EQ(replies.size(), 3u); // each told "Bad rcon_password."
    EXPECT_NE(out.find("rcon from 10.0.0.5 ignored for 30 seconds: 3 wrong passwords within 10 "
                       "seconds\n"),
              std::string::npos)
        << out;
    // Even the right password is ignored now, without a line.
    EXPECT_EQ(Request("rcon budgetsecret serverinfo"), "");
    EXPECT_EQ(replies.size(), 3u);
    EXPECT_EQ(Answered("rcon budgetsecret serverinfo", 1, Address(9)), 1); // others are not
    realtime += 30.5;
    EXPECT_EQ(Answered("rcon budgetsecret serverinfo", 1), 1);
}

TEST_F(RequestBudgets, WrongPasswordsFarApartNeverLockOut)
{
    for (int i = 0; i < 6; i++) {
        Request("rcon guess serverinfo");
        realtime += 6;
    }
    EXPECT_EQ(Answered("rcon budgetsecret serverinfo", 1), 1);
}

TEST_F(RequestBudgets, LinesAboutBadDatagramsAreLimitedPerSenderWithTheirCount)
{
    std::string out;
    for (int i = 0; i < 30; i++)
        out += Request("nonsense");
    const std::string line = "bad connectionless packet from 10.0.0.5:27001:\nnonsense\n";
    std::string twenty;
    for (int i = 0; i < 20; i++)
        twenty += line;
    EXPECT_EQ(out, twenty);
    EXPECT_EQ(Request("nonsense", Address(500)).substr(0, 26), "bad connectionless packet ");
    realtime += 1.0;
    EXPECT_EQ(Request("nonsense"), "(10 lines about datagrams from 10.0.0.5 suppressed)\n" + line);
}

TEST(SenderTable, AFloodOfSpoofedAddressesNeverSpendsAnHonestAddressesBudget)
{
    Sender_Init();
    request_budget_t budgets[REQUEST_KINDS] = {};
    budgets[REQUEST_PING] = {1, 5};
    const request_budget_t lines = {1, 20};
    const uint32_t honest = 0x0100007f;
    sender_entry_t *entry = Sender_Find(honest, 10.0, budgets, lines);
    ASSERT_TRUE(Sender_Take(entry, REQUEST_PING, budgets));
    for (uint32_t n = 1; n <= 100000; n++) {
        sender_entry_t *other = Sender_Find(0x0a000000 + n, 10.0, budgets, lines);
        ASSERT_NE(other->ip, honest);
        while (Sender_Take(other, REQUEST_PING, budgets)) {
        }
    }
    // Found again (or, were its entry taken over, started afresh): at least
    // the four requests it had left.
    entry = Sender_Find(honest, 10.0, budgets, lines);
    EXPECT_EQ(entry->ip, honest);
    int left = 0;
    while (Sender_Take(entry, REQUEST_PING, budgets))
        left++;
    EXPECT_GE(left, 4);
    Sender_Reset();
}

TEST_F(RequestBudgets, AChallengeOutlivesItsRecordTakenOverByOtherAddresses)
{
    Cvar_Set("sv_budget_challenge_global", "0");
    Request(Challenge());
    std::string reply = LastReply();
    ASSERT_EQ(reply.size(), 517u);
    uint8_t secret[128];
    SV_ChallengeSecret(kPeer, secret);
    // Every one of the 1024 records goes to other addresses.
    for (uint32_t i = 0; i < MAX_CHALLENGES; i++) {
        realtime += 0.01;
        Request(Challenge(), Address(100 + i));
    }
    for (const challenge_record_t &record : server_static.challenges)
        ASSERT_FALSE(NET_SameBaseAddress(record.address, kPeer));
    // The client's proof still holds; the same address gets the same secret.
    char hex[257];
    Verify_HexEncode(hex, secret, 128);
    connect_request_t request{};
    std::string line =
        "connect 28 40000 " + std::to_string(keys_.build_checksums[0]) + " \"\\name\\bob\" " + hex;
    Load(kMark + line);
    Cmd_Tokenize(line.c_str());
    bool accepted = false;
    CaptureOutput([&] { accepted = SV_CheckConnectRequest(&request); });
    EXPECT_TRUE(accepted) << LastReply();
    Request(Challenge());
    EXPECT_EQ(LastReply(), reply);
}

} // namespace
