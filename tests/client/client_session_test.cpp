// The client's session datagram by datagram: the channel carries the
// sign-on commands reliably, every datagram carries a move with its check
// byte and end check, and the delta request follows the frames received.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "client_bytes.h"
#include "common/byte_order.h"
#include "common/checksum.h"
#include "net/udp_transport.h"
#include "play_session.h"
#include "sys/clock.h"

namespace
{

std::vector<std::vector<uint8_t>> sent;

void Capture(int length, const uint8_t *data, net_address_t)
{
    sent.emplace_back(data, data + length);
}

uint32_t CountHash(const uint8_t *, int count)
{
    return uint32_t(count);
}

class ClientSessionTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        NET_AttachPacketStorage();
        sent.clear();
        net_send_hook = Capture;
        realtime = 10;
        server = {{127, 0, 0, 1}, htons(27500)};
        CL_SessionStart(&s, server, 777, CountHash);
    }
    void TearDown() override
    {
        net_send_hook = nullptr;
        realtime = 0;
        NET_DetachPacketStorage();
    }
    // A datagram from the server: sequence, acknowledgement and its bit, payload.
    bool FromServer(int sequence, int ack, int ack_bit, const Bytes &payload, bool reliable = true)
    {
        Bytes b;
        b.L(sequence | (reliable ? 0x80000000ll : 0))
            .L(ack | (int64_t(ack_bit) << 31))
            .Add(payload);
        LoadPacket(b.data);
        net_packet_from = server;
        return CL_SessionReceive(&s);
    }
    const std::vector<uint8_t> &Move(const move_command_t &command = {})
    {
        CL_SessionSendMove(&s, command);
        return sent.back();
    }
    // The bytes after the channel header of a datagram the client sent.
    static std::vector<uint8_t> Payload(const std::vector<uint8_t> &d)
    {
        return {d.begin() + 10, d.end()};
    }

    net_address_t server{};
    cl_session_t s;
};

TEST_F(ClientSessionTest, FirstDatagramCarriesNewAndAMove)
{
    move_command_t command{};
    command.msec = 13;
    const std::vector<uint8_t> &d = Move(command);
    // Sequence 1 (a fresh peer takes no 0) with a reliable block, nothing
    // acknowledged, kport 777.
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 10),
              (std::vector<uint8_t>{1, 0, 0, 0x80, 0, 0, 0, 0, 0x09, 0x03}));
    Bytes covered;
    covered.B({0, 0, 0, 0, 0, 0, 13});
    Bytes expected;
    expected.B({4}).Str("new").B({8, 3, COM_MoveCheckByte(covered.data.data(), 7, 1)}).Add(covered);
    expected.B({9}).S(10).S(10);
    EXPECT_EQ(Payload(d), expected.data);
}

TEST_F(ClientSessionTest, AnswersGoOutReliablyOnceTheLastAreAcknowledged)
{
    Move();
    Bytes data;
    data.B({11}).L(28).L(4).Str("mp").B({2}).Str("Arena");
    for (int i = 0; i < 10; i++)
        data.F(0);
    // The server has the "new" (acknowledges sequence 1 with bit 1) and answers.
    ASSERT_TRUE(FromServer(1, 1, 1, data)) << s.cl->error;
    EXPECT_EQ(s.cl->server.player_slot, 2);
    std::vector<uint8_t> p = Payload(Move());
    const std::string soundlist = "\x04soundlist 4 0";
    ASSERT_GE(p.size(), soundlist.size() + 1);
    EXPECT_EQ(std::string(p.begin(), p.begin() + long(soundlist.size())), soundlist);
    EXPECT_TRUE(sent.back()[3] & 0x80) << "reliable";

    // Not yet acknowledged: the next answer waits; the block is not repeated
    // until a later datagram shows it missing.
    ASSERT_TRUE(FromServer(2, 1, 1, Bytes().B({46, 0}).Str("").B({0})));
    EXPECT_EQ(Payload(Move())[0], 8) << "only the move";
    ASSERT_TRUE(FromServer(3, 3, 0, Bytes(), false));
    p = Payload(Move());
    const std::string modellist = "\x04modellist 4 0";
    EXPECT_EQ(std::string(p.begin(), p.begin() + long(modellist.size())), modellist);
}

TEST_F(ClientSessionTest, MovesRepeatTheLastTwoAndAskForDeltasAgainstFramesReceived)
{
    move_command_t a{}, b{}, c{};
    a.msec = 13, b.msec = 12, c.msec = 13;
    b.forward_move = 400;
    c.buttons = 1;
    Move(a);
    Move(b);
    std::vector<uint8_t> p = Payload(Move(c));
    // After the reliable "new" went out once, the moves stand alone.
    Bytes covered;
    covered.B({0, 0, 13, 0x04}).S(400).B({12, 0x24}).S(0).B({1, 13});
    Bytes expected;
    expected.B({8, 3, COM_MoveCheckByte(covered.data.data(), int(covered.data.size()), 3)});
    expected.Add(covered).B({9}).S(int(covered.data.size()) + 3).S(int(covered.data.size()) + 3);
    EXPECT_EQ(p, expected.data);

    ASSERT_TRUE(FromServer(1, 3, 1, Bytes().B({47}).S(0), false)) << s.cl->error;
    p = Payload(Move());
    ASSERT_GE(p.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(p.end() - 7, p.end() - 5), (std::vector<uint8_t>{5, 1}))
        << "client_delta naming frame 1 before the check values";
}

TEST_F(ClientSessionTest, OtherSendersAreIgnoredAndBadMessagesStopTheSession)
{
    Bytes b;
    b.L(1).L(0).B({3, 0, 5});
    LoadPacket(b.data);
    net_packet_from = {{10, 0, 0, 9}, htons(27500)};
    EXPECT_FALSE(CL_SessionReceive(&s));
    EXPECT_TRUE(s.cl->error.empty());
    EXPECT_EQ(s.cl->stats[0], 0);

    EXPECT_FALSE(FromServer(1, 0, 0, Bytes().B({99}), false));
    EXPECT_EQ(s.cl->error, "unknown server message code 99 at byte 8");
}

TEST_F(ClientSessionTest, LossIsCountedFromTheServersSequence)
{
    ASSERT_TRUE(FromServer(1, 0, 0, Bytes(), false));
    ASSERT_TRUE(FromServer(4, 0, 0, Bytes(), false)); // 2 and 3 lost
    EXPECT_EQ(CL_SessionLossPercent(&s), 50);
    std::vector<uint8_t> p = Payload(Move());
    EXPECT_EQ(p[8], 50) << "the loss byte after the check byte (behind the reliable new)";
}

} // namespace
