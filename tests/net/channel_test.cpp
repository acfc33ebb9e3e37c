/*
 * Drives a channel from both sides in memory: Load and Receive place a datagram in net_packet for
 * Chan_Process, while what Send and Chan_Transmit emit is kept in captured. The tests work on the
 * fixture's chan, peer and realtime. The order of sends and receives matters, because sequence
 * numbers, the alternating reliable bit and the acknowledgement state carry over from one call to
 * the next. Pacing, overflow, refused datagrams, trace output and out-of-band packets are covered
 * as well.
 */
#include <gtest/gtest.h>

#include "support/case_names.h"

#include "channel_fixture.h"
#include "common/wire.h"
#include "console/cvar.h"

namespace
{

std::vector<uint8_t> Bytes(size_t count, uint8_t value)
{
    return std::vector<uint8_t>(count, value);
}

TEST_F(ChannelTest, SetUpClearsEverythingAndStartsAtTheDefaultRate)
{
    // These fields and the clock are changed first, so the zeros below prove that Chan_Setup
    // cleared them, and 12.5 that it took the current time.
    chan.dropped_count = 9;
    chan.out_sequence = 77;
    realtime = 12.5;
    Chan_Setup(&chan, peer, 99);
    EXPECT_EQ(chan.dropped_count, 0);
    EXPECT_EQ(chan.out_sequence, 0);
    EXPECT_EQ(chan.kport, 99);
    EXPECT_FLOAT_EQ(chan.last_received_time, 12.5f);
    EXPECT_DOUBLE_EQ(chan.seconds_per_byte, 1.0 / 2500);
    EXPECT_EQ(chan.message.max_size, 1450);
    EXPECT_TRUE(chan.message.allow_overflow);
    EXPECT_TRUE(NET_SameAddress(chan.remote, peer));
}

TEST_F(ChannelTest, InitRegistersItsVariablesAndSeedsTheKport)
{
    EXPECT_STREQ(Cvar_String("showpackets"), "0");
    EXPECT_STREQ(Cvar_String("showdrop"), "0");
    float kport = Cvar_Value("kport");
    EXPECT_GE(kport, 0.0f);
    EXPECT_LT(kport, 65536.0f);
}

TEST_F(ChannelTest, FirstPacketsAreNumberedFromZero)
{
    const SentDatagram first = Send();
    EXPECT_EQ(first.Sequence(), 0);
    EXPECT_FALSE(first.Reliable());
    EXPECT_EQ(first.Acknowledged(), 0);
    EXPECT_EQ(first.bytes.size(), 8u);
    EXPECT_TRUE(NET_SameAddress(first.to, peer));
    EXPECT_EQ(Send().Sequence(), 1);
    EXPECT_EQ(chan.out_sequence, 2);
}

TEST_F(ChannelTest, HeaderEchoesTheLastAcceptedSequenceAndReliableBit)
{
    ASSERT_TRUE(Receive(5, true, 0, 0));
    const SentDatagram &out = Send();
    EXPECT_EQ(out.Acknowledged(), 5);
    EXPECT_EQ(out.AcknowledgedBit(), 1);
    // The reliable flag toggles in_reliable_bit and is not copied into it: packet 5 turned it from
    // 0 to 1, and packet 6, flagged as well, turns it back to 0.
    ASSERT_TRUE(Receive(6, true, 0, 0));
    EXPECT_EQ(Send().AcknowledgedBit(), 0);
}

TEST_F(ChannelTest, ReliableDataWaitsWhileABlockIsInFlight)
{
    Gather({1, 2, 3});
    const SentDatagram first = Send({9});
    EXPECT_TRUE(first.Reliable());
    EXPECT_EQ(first.Payload(), (std::vector<uint8_t>{1, 2, 3, 9}));
    // Sending a new block flips reliable_bit from 0 to 1. last_reliable_out takes the sequence
    // counter after the send, so the block that left as packet 0 is recorded as 1.
    EXPECT_EQ(chan.reliable_bit, 1);
    EXPECT_EQ(chan.last_reliable_out, 1);
    EXPECT_FALSE(Chan_CanReliable(&chan));

    Gather({4, 5});
    EXPECT_FALSE(Send().Reliable()) << "the second block must wait for the first";
    // The peer acknowledges something with the old bit: the block is not confirmed.
    ASSERT_TRUE(Receive(1, false, 0, 0));
    EXPECT_FALSE(Send().Reliable());
    EXPECT_EQ(chan.reliable_pending_length, 3);

    // The acknowledgement carries the new bit: the block arrived, the next one goes.
    ASSERT_TRUE(Receive(2, false, 2, 1));
    // The acknowledged bit 1 equals reliable_bit, which confirms the block and frees the pending
    // buffer for the waiting bytes.
    EXPECT_EQ(chan.reliable_pending_length, 0);
    const SentDatagram &next = Send();
    EXPECT_TRUE(next.Reliable());
    EXPECT_EQ(next.Payload(), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(chan.reliable_bit, 0);
}

// A block counts as lost when the acknowledged sequence is greater than last_reliable_out while
// the acknowledged bit still differs from reliable_bit. With last_reliable_out at 1, acknowledging
// packet 1 is not enough (1 > 1 fails), but acknowledging packet 2 is.
TEST_F(ChannelTest, LostBlockIsResentOnlyAfterALaterPacketIsAcknowledgedWithTheOldBit)
{
    Gather({7, 7});
    ASSERT_TRUE(Send().Reliable());  // sequence 0; last_reliable_out becomes 1
    ASSERT_FALSE(Send().Reliable()); // sequence 1

    // An acknowledgement of packet 1 does not yet prove the block lost.
    ASSERT_TRUE(Receive(1, false, 1, 0));
    EXPECT_FALSE(Send().Reliable()); // sequence 2

    // Packet 2 acknowledged with the old bit: the block is resent.
    ASSERT_TRUE(Receive(2, false, 2, 0));
    const SentDatagram resent = Send(); // sequence 3
    EXPECT_TRUE(resent.Reliable());
    EXPECT_EQ(resent.Payload(), (std::vector<uint8_t>{7, 7}));
    // The resend left as packet 3, so the mark moves to 4. A resend does not flip reliable_bit,
    // which is why an acknowledged bit of 1 still confirms the block at the end.
    EXPECT_EQ(chan.last_reliable_out, 4);
    // The same proof again only after a packet later than the resend comes back without it.
    EXPECT_FALSE(Send().Reliable()); // sequence 4
    ASSERT_TRUE(Receive(3, false, 4, 0));
    EXPECT_FALSE(Send().Reliable()); // sequence 5
    ASSERT_TRUE(Receive(4, false, 5, 0));
    EXPECT_TRUE(Send().Reliable()); // sequence 6

    // Once the peer echoes the new bit, resending stops.
    ASSERT_TRUE(Receive(5, false, 7, 1));
    EXPECT_FALSE(Send().Reliable());
    EXPECT_EQ(chan.reliable_pending_length, 0);
}

struct FitCase {
    const char *name;
    int reliable;
    int unreliable;
    bool unreliable_sent;
};

class ChannelFit : public ChannelTest, public ::testing::WithParamInterface<FitCase>
{
};

// A payload holds at most 1450 bytes, and the unreliable part is added whole or dropped whole.
// With 1400 reliable bytes, 50 more give 8 + 1400 + 50 = 1458 bytes, while 51 would pass the
// limit, so 1408 go out.
TEST_P(ChannelFit, UnreliableDataGoesOnlyWhereItFitsWhole)
{
    const FitCase &c = GetParam();
    Gather(Bytes(size_t(c.reliable), 0xAA));
    const SentDatagram &out = Send(Bytes(size_t(c.unreliable), 0x55));
    size_t expected = 8u + size_t(c.reliable) + (c.unreliable_sent ? size_t(c.unreliable) : 0u);
    // This has to be fatal, because the checks below index into the datagram. They also need
    // c.reliable to be at least 1, or byte 8 would not belong to the reliable block.
    ASSERT_EQ(out.bytes.size(), expected);
    EXPECT_EQ(out.bytes[8], 0xAA) << "the reliable block comes first and whole";
    EXPECT_EQ(out.bytes[8 + size_t(c.reliable) - 1], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChannelFit,
                         ::testing::Values(FitCase{"BothFillTheDatagram", 1400, 50, true},
                                           FitCase{"OneByteTooMany", 1400, 51, false},
                                           FitCase{"ReliableFillsItAlone", 1450, 1, false},
                                           FitCase{"UnreliableFillsTheRest", 1, 1449, true},
                                           FitCase{"UnreliableOneByteOver", 1, 1450, false}),
                         CaseName());

TEST_F(ChannelTest, PacingChargesTheWholeDatagramAtTheChosenRate)
{
    Send(Bytes(1242, 1)); // 1250 bytes with the header
    EXPECT_DOUBLE_EQ(chan.clear_time, 100.5);
    EXPECT_FALSE(Chan_CanPacket(&chan));
    Send(Bytes(2, 1)); // 10 bytes more, added to a clear time still ahead
    EXPECT_DOUBLE_EQ(chan.clear_time, 100.5 + 10.0 / 2500);

    // Once it is behind, the clock restarts from now.
    realtime = 200.0;
    // The earlier clear time of 100.504 has passed, so the 8 header bytes are charged from 200 and
    // idle time earns no credit.
    Send();
    EXPECT_DOUBLE_EQ(chan.clear_time, 200.0 + 8.0 / 2500);
}

TEST_F(ChannelTest, CanPacketWhileLessThanTwoHundredBytesOfTimeAreQueued)
{
    double limit = 200 * chan.seconds_per_byte; // 0.08 s at 2500 bytes per second
    chan.clear_time = realtime + limit - 1e-6;
    EXPECT_TRUE(Chan_CanPacket(&chan));
    chan.clear_time = realtime + limit;
    EXPECT_FALSE(Chan_CanPacket(&chan));
    chan.clear_time = realtime + 0.5;
    EXPECT_FALSE(Chan_CanPacket(&chan));
}

TEST_F(ChannelTest, PausedServerNeverHoldsBackPackets)
{
    test_paused = true;
    // On a running server this datagram would push the clear time to 100.5; while paused it is set
    // to the current time, which leaves nothing queued.
    Send(Bytes(1242, 1));
    EXPECT_DOUBLE_EQ(chan.clear_time, realtime);
    EXPECT_TRUE(Chan_CanPacket(&chan));
}

TEST_F(ChannelTest, OverflowedMessageSendsNothingAndMarksTheChannel)
{
    // 1450 bytes fill the message exactly, so the single byte added next overflows it. The output
    // of that step is captured separately and then overwritten.
    Gather(Bytes(1450, 1));
    std::string out = CaptureOutput([&] { Gather({1}); });
    ASSERT_TRUE(chan.message.overflowed);
    out = CaptureOutput([&] { Chan_Transmit(&chan, 0, nullptr); });
    EXPECT_EQ(out, "10.0.0.7:27001:Outgoing message overflow\n");
    EXPECT_TRUE(chan.fatal_overflow);
    EXPECT_TRUE(captured.empty());
    EXPECT_EQ(chan.out_sequence, 0);
}

TEST_F(ChannelTest, AcceptedDatagramUpdatesTheChannelAndLeavesTheReaderAfterTheHeader)
{
    chan.last_received_time = 99.0f;
    Load(1, true, 0, 0, {42});
    ASSERT_TRUE(Chan_Process(&chan));
    EXPECT_EQ(chan.in_sequence, 1);
    EXPECT_EQ(chan.in_reliable_bit, 1);
    EXPECT_EQ(chan_packets_lost, 0);
    // The gap since the last datagram is 100 - 99 = 1 second. A new gap enters the running
    // interval with a weight of 0.01, here on top of 0.
    EXPECT_FLOAT_EQ(chan.receive_interval, 0.01f * 1.0f);
    EXPECT_FLOAT_EQ(chan.last_received_time, 100.0f);
    EXPECT_EQ(MSG_GetReadCount(), 10);
    EXPECT_EQ(MSG_ReadByte(), 42);
}

// chan_packets_lost describes the latest datagram and returns to 0 when that one follows directly,
// while dropped_count grows by one per gap, whatever its width. From 6 to 100 the loss is 100 - 6
// - 1 = 93, yet dropped_count goes from 1 to 2.
TEST_F(ChannelTest, GapsAreCountedOncePerGap)
{
    ASSERT_TRUE(Receive(1, false, 0, 0));
    ASSERT_TRUE(Receive(5, false, 0, 0)); // skips 2, 3 and 4
    EXPECT_EQ(chan_packets_lost, 3);
    EXPECT_EQ(chan.dropped_count, 1);
    ASSERT_TRUE(Receive(6, false, 0, 0));
    EXPECT_EQ(chan_packets_lost, 0);
    ASSERT_TRUE(Receive(100, false, 0, 0));
    EXPECT_EQ(chan_packets_lost, 93);
    EXPECT_EQ(chan.dropped_count, 2);
}

// Everything Chan_Process may change, to check that a rejected datagram changed nothing.
std::vector<uint8_t> Snapshot(const net_channel_t &c)
{
    // The raw bytes include any padding and pointer values, so compare snapshots of the same
    // object at two moments, not of two channels.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&c);
    return {p, p + sizeof(c)};
}

TEST_F(ChannelTest, RejectedDatagramsLeaveTheChannelUntouched)
{
    ASSERT_TRUE(Receive(3, false, 0, 0));
    // The block in flight sharpens the check: reliable_bit is now 1, so a refused datagram
    // carrying acknowledged bit 1 would clear the pending bytes if its header were applied before
    // the refusal.
    Gather({1});
    Send();
    const std::vector<uint8_t> before = Snapshot(chan);

    net_address_t other_port = peer;
    other_port.port = htons(27002);
    net_address_t other_host = peer;
    other_host.ip[3] = 8;
    Load(4, true, 5, 1, {}, other_port);
    EXPECT_FALSE(Chan_Process(&chan)) << "same host, other port";
    Load(4, true, 5, 1, {}, other_host);
    EXPECT_FALSE(Chan_Process(&chan)) << "other host";
    EXPECT_FALSE(Receive(3, true, 5, 1)) << "repeated sequence";
    EXPECT_FALSE(Receive(2, true, 5, 1)) << "late sequence";
    for (int length = 0; length < 10; length++) {
        Load(4, true, 5, 1);
        net_packet.cursize = length;
        EXPECT_FALSE(Chan_Process(&chan)) << "header cut to " << length << " bytes";
    }
    EXPECT_EQ(Snapshot(chan), before);
    Load(4, true, 5, 1);
    EXPECT_TRUE(Chan_Process(&chan)) << "the same datagram whole is accepted";
}

// A client's number far ahead of the last one is a forgery, not a gap: taking
// it would make every later honest datagram look old.
TEST_F(ChannelTest, ASequenceBeyondTheWindowIsRefusedAndTheNextHonestOneTaken)
{
    ASSERT_TRUE(Receive(10, false, 0, 0));
    const std::vector<uint8_t> before = Snapshot(chan);
    // The first value is one past the window and the last is the largest a 31-bit sequence can
    // hold. They carry the reliable flag so that a toggled in_reliable_bit would show too.
    for (int forged : {10 + CHANNEL_SEQUENCE_WINDOW + 1, 0x40000000, 0x7fffffff}) {
        SCOPED_TRACE(forged);
        EXPECT_FALSE(Receive(forged, true, 0, 1));
        EXPECT_EQ(Snapshot(chan), before);
    }
    EXPECT_TRUE(Receive(11, false, 0, 0));
    EXPECT_TRUE(Receive(11 + CHANNEL_SEQUENCE_WINDOW, false, 0, 0)) << "the widest honest gap";
    EXPECT_EQ(chan_packets_lost, CHANNEL_SEQUENCE_WINDOW - 1);
}

// The numbers end before the reliable form of the next one would be the
// out-of-band marker, and nothing overflows on the way there.
TEST_F(ChannelTest, UsedUpSequenceNumbersStopTheChannelBeforeTheMarker)
{
    chan.in_sequence = CHANNEL_LAST_SEQUENCE - 1;
    ASSERT_TRUE(Receive(CHANNEL_LAST_SEQUENCE, false, 0, 0));
    EXPECT_EQ(chan_packets_lost, 0);
    chan.out_sequence = chan.in_sequence; // as the client-message reader raises it
    Gather({7});
    const SentDatagram last = Send();
    // Without its top bit this is 0x7ffffffe. The next number, 0x7fffffff, would with the reliable
    // bit become 0xffffffff, the four bytes that open an out-of-band packet.
    EXPECT_EQ(last.Word(0), 0xfffffffeu) << "the last number, with the reliable bit";
    EXPECT_EQ(chan.sequence_exhausted, 0);
    const size_t sent = captured.size();
    Send();
    EXPECT_EQ(captured.size(), sent) << "nothing goes out with the marker's number";
    EXPECT_EQ(chan.sequence_exhausted, 1);

    Chan_Setup(&chan, peer, 4321);
    chan.in_sequence = CHANNEL_LAST_SEQUENCE;
    // This number is one ahead and so inside the window; it is refused for lying past the last one
    // allowed. The fresh setup above makes sure that this receive raised the flag.
    EXPECT_FALSE(Receive(0x7fffffff, false, 0, 0));
    EXPECT_EQ(chan.in_sequence, CHANNEL_LAST_SEQUENCE);
    EXPECT_EQ(chan.sequence_exhausted, 1);
}

TEST_F(ChannelTest, ShowVariablesTraceTraffic)
{
    Cvar_Set("showpackets", "1");
    Cvar_Set("showdrop", "1");
    std::string out = CaptureOutput([&] {
        Receive(2, true, 0, 0);
        Receive(2, false, 0, 0);
        Receive(6, false, 0, 1);
        Gather({1, 2});
        Send({3});
    });
    // Received headers are traced before they are judged, so the repeated packet 2 has its line
    // too. The outgoing line shows the counter after the send, hence s=1 for the datagram numbered
    // 0, and 11 is 8 header bytes plus 2 reliable and 1 unreliable.
    EXPECT_EQ(out, "<-- s=2(1) a=0(0) 10\n"
                   "10.0.0.7:27001:Dropped 1 packets at 2\n"
                   "<-- s=2(0) a=0(0) 10\n"
                   "10.0.0.7:27001:Out of order packet 2 at 2\n"
                   "<-- s=6(0) a=0(1) 10\n"
                   "10.0.0.7:27001:Dropped 3 packets at 6\n"
                   "--> s=1(1) a=6(1) 11\n");
}

TEST_F(ChannelTest, OutOfBandCarriesTheMarkAndNoTerminatingZero)
{
    net_address_t to{{127, 0, 0, 1}, htons(5000)};
    Chan_OutOfBandPrint(to, "%c%s", 'n', "hello");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].bytes,
              (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 'n', 'h', 'e', 'l', 'l', 'o'}));
    EXPECT_TRUE(NET_SameAddress(captured[0].to, to));

    // 1454 payload bytes and the 4-byte mark make 1458, the same total as a full sequenced
    // datagram of 8 + 1450.
    std::vector<uint8_t> largest = Bytes(1454, 'x');
    Chan_OutOfBand(to, int(largest.size()), largest.data());
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[1].bytes.size(), 1458u);

    std::vector<uint8_t> too_large = Bytes(1455, 'x');
    Chan_OutOfBand(to, int(too_large.size()), too_large.data());
    EXPECT_EQ(captured.size(), 2u) << "a payload beyond one datagram is not sent";
}

} // namespace
