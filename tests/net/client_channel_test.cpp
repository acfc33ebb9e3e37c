// The client's end of a channel: its datagrams carry the kport after the two
// words, and the server's datagrams, which have none, are accepted as they are.
#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "common/wire.h"

namespace
{

using ClientChannelTest = ChannelTest;

TEST_F(ClientChannelTest, DatagramsToTheServerCarryTheKport)
{
    Gather({4, 'n', 'e', 'w', 0});
    Chan_TransmitToServer(&chan, 2, std::vector<uint8_t>{1, 1}.data());
    ASSERT_EQ(captured.size(), 1u);
    // Sequence 0 with the reliable bit, acknowledgement 0, kport 4321 (0x10E1),
    // the reliable block, then the unreliable bytes.
    EXPECT_EQ(captured[0].bytes, (std::vector<uint8_t>{0, 0, 0, 0x80, 0, 0, 0, 0, 0xE1, 0x10, 4,
                                                       'n', 'e', 'w', 0, 1, 1}));
}

TEST_F(ClientChannelTest, ServerDatagramsHaveNoKport)
{
    uint8_t *p = net_packet.data;
    WriteU32(p, 5u | 0x80000000u);
    WriteU32(p + 4, 0);
    p[8] = 8; // the first payload byte
    net_packet.cursize = 9;
    net_packet_from = peer;
    ASSERT_TRUE(Chan_ProcessFromServer(&chan));
    EXPECT_EQ(msg_read_count, 8) << "the payload starts right after the two words";
    EXPECT_EQ(chan.in_sequence, 5);
    EXPECT_EQ(chan.in_reliable_bit, 1);
    EXPECT_EQ(chan_packets_lost, 4);

    // An empty datagram (header only) is a valid one too.
    WriteU32(p, 6u);
    net_packet.cursize = 8;
    EXPECT_TRUE(Chan_ProcessFromServer(&chan));
    net_packet.cursize = 7;
    WriteU32(p, 7u);
    EXPECT_FALSE(Chan_ProcessFromServer(&chan)) << "shorter than the two words";
}

TEST_F(ClientChannelTest, TheUnreliablePartFitsBehindTheLongerHeader)
{
    std::vector<uint8_t> full(MAX_DATAGRAM, 7);
    Chan_TransmitToServer(&chan, int(full.size()), full.data());
    EXPECT_EQ(captured.back().bytes.size(), size_t(MAX_DATAGRAM + CHANNEL_CLIENT_HEADER));
    Chan_Transmit(&chan, int(full.size()), full.data());
    EXPECT_EQ(captured.back().bytes.size(), size_t(MAX_DATAGRAM + CHANNEL_HEADER));
    full.push_back(7);
    Chan_Transmit(&chan, int(full.size()), full.data());
    EXPECT_EQ(captured.back().bytes.size(), size_t(CHANNEL_HEADER)) << "left out whole";
}

} // namespace
