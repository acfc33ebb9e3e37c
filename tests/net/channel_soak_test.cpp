// Thousands of frames between a server channel and a client through a lossy,
// duplicating, reordering network: every reliable record arrives once and in
// order, both ways, and the channel's counters add up.
#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "common/wire.h"
#include "support/net_simulator.h"

namespace
{

// A payload is a run of records with no count and no end mark, so a reader finds the next record
// only by knowing each kind's size: 5 bytes for the two numbered kinds, 3 plus its length for
// filler.
constexpr uint8_t RELIABLE_RECORD = 0xA1;   // + 32-bit counter
constexpr uint8_t UNRELIABLE_RECORD = 0xB2; // + 32-bit frame number
constexpr uint8_t FILLER_RECORD = 0xC3;     // + 16-bit length + bytes

// Low byte first, as ReadU32 reads it back: 0x01020304 is stored as 04 03 02 01.
void PutRecord(std::vector<uint8_t> *out, uint8_t kind, uint32_t value)
{
    out->push_back(kind);
    for (int i = 0; i < 4; i++)
        out->push_back(uint8_t(value >> (8 * i)));
}

// What one side has received: reliable counters must come 0, 1, 2 ... with no
// gap or repeat, unreliable frame numbers must only rise.
struct Receiver {
    uint32_t next_reliable = 0;
    // Wider than the 32-bit frame number, so that -1 can stand before frame 0.
    int64_t last_unreliable = -1;
    int faults = 0;

    void Read(const uint8_t *p, size_t length, bool reliable_flag)
    {
        size_t i = 0;
        while (i < length) {
            uint8_t kind = p[i];
            if (kind == FILLER_RECORD) {
                ASSERT_LE(i + 3, length);
                i += 3 + ReadU16(p + i + 1);
                continue;
            }
            ASSERT_LE(i + 5, length);
            uint32_t value = ReadU32(p + i + 1);
            i += 5;
            if (kind == RELIABLE_RECORD) {
                // A reliable record in a datagram without the reliable flag is a fault too. The
                // expected value then follows the one received, so a single gap counts once: 0, 1,
                // 3, 4 gives one fault.
                if (!reliable_flag || value != next_reliable) faults++;
                next_reliable = value + 1;
            } else if (kind == UNRELIABLE_RECORD) {
                if (int64_t(value) <= last_unreliable) faults++;
                last_unreliable = value;
            } else {
                // An unknown kind has no known size, so nothing after it can be read.
                faults++;
                return;
            }
        }
    }
};

// The client's half of the channel, written from the datagram layouts: a
// 10-byte header with the kport going out, the 8-byte server header coming in.
struct ClientPeer {
    int32_t out_sequence = 0, in_sequence = 0, in_reliable_bit = 0;
    int32_t reliable_bit = 0, last_reliable_out = 0;
    int32_t in_acknowledged = 0, in_reliable_acknowledged = 0;
    // New reliable bytes gather in message; pending is the one block in flight, kept until the
    // server acknowledges it.
    std::vector<uint8_t> message, pending;

    std::vector<uint8_t> Transmit(const std::vector<uint8_t> &unreliable)
    {
        // A block is sent again only when it is known to be lost: the server has acknowledged a
        // datagram later than the one that carried it, yet returns the old reliable bit. A block
        // sent as sequence 5 sets last_reliable_out to 6, so acknowledgements 5 and 6 resend
        // nothing, and 7 with the old bit does.
        bool send_reliable =
            in_acknowledged > last_reliable_out && in_reliable_acknowledged != reliable_bit;
        if (pending.empty() && !message.empty()) {
            pending.swap(message);
            message.clear();
            // Flips once per new block, not per resend: the receiving side flips its bit for a
            // reliable datagram it accepts, and a lost one never got that far.
            reliable_bit ^= 1;
            send_reliable = true;
        }
        size_t reliable_size = send_reliable ? pending.size() : 0;
        std::vector<uint8_t> out(10 + reliable_size + unreliable.size());
        WriteU32(out.data(), uint32_t(out_sequence) | (send_reliable ? 0x80000000u : 0u));
        WriteU32(out.data() + 4, uint32_t(in_sequence) | (in_reliable_bit ? 0x80000000u : 0u));
        WriteU16(out.data() + 8, 4321);
        out_sequence++;
        if (send_reliable) {
            std::copy(pending.begin(), pending.end(), out.begin() + 10);
            last_reliable_out = out_sequence;
        }
        std::copy(unreliable.begin(), unreliable.end(), out.begin() + 10 + long(reliable_size));
        return out;
    }

    // False for a datagram the client would discard.
    bool Process(const std::vector<uint8_t> &d, bool *reliable)
    {
        if (d.size() < 8) return false;
        uint32_t w1 = ReadU32(d.data()), w2 = ReadU32(d.data() + 4);
        int32_t sequence = int32_t(w1 & 0x7fffffff);
        // Refuses duplicates and late arrivals, which would flip the bit again and repeat records.
        // in_sequence starts at 0, so a datagram numbered 0 is refused as well.
        if (sequence <= in_sequence) return false;
        int ack_bit = int(w2 >> 31);
        if (ack_bit == reliable_bit) pending.clear();
        in_sequence = sequence;
        in_acknowledged = int32_t(w2 & 0x7fffffff);
        in_reliable_acknowledged = ack_bit;
        *reliable = (w1 >> 31) != 0;
        if (*reliable) in_reliable_bit ^= 1;
        return true;
    }
};

class ChannelSoak : public ChannelTest
{
  protected:
    void SetUp() override
    {
        // The base sets the clock and installs its own capture hook, so the simulator is attached
        // after it and, in TearDown, detached before it.
        ChannelTest::SetUp();
        NetSimulator_Attach(&simulator, server, &realtime);
        // 10000 bytes a second is 130 bytes in a frame of 13 ms. The unreliable part alone is 8 to
        // 207 bytes, so with reliable data added the channel has to hold some frames back.
        chan.seconds_per_byte = 1.0 / 10000;
        simulator.config.loss = 0.2;
        simulator.config.duplicate = 0.1;
        simulator.config.reorder = 0.1;
        simulator.config.reorder_delay = 0.05;
        simulator.config.latency = 0.03;
        simulator.config.jitter = 0.02;
    }
    void TearDown() override
    {
        NetSimulator_Detach();
        ChannelTest::TearDown();
    }

    void Frame(bool produce)
    {
        realtime += 0.013;
        // Both sides read before they send, so that what they send carries the newest
        // acknowledgements.
        DeliverToServer();
        DeliverToClient();
        if (produce) Produce();

        std::vector<uint8_t> unreliable;
        PutRecord(&unreliable, UNRELIABLE_RECORD, uint32_t(frame));
        int filler = int(random() % 200);
        unreliable.push_back(FILLER_RECORD);
        unreliable.push_back(uint8_t(filler));
        unreliable.push_back(uint8_t(filler >> 8));
        unreliable.insert(unreliable.end(), size_t(filler), 0);
        // A held-back frame loses its unreliable records for good, which the receiver allows as a
        // gap; the reliable ones wait in chan.message.
        if (Chan_CanPacket(&chan))
            Chan_Transmit(&chan, int(unreliable.size()), unreliable.data());
        else
            choked++;

        std::vector<uint8_t> out = client.Transmit(unreliable);
        simulator.Send(peer, server, out.data(), int(out.size()), realtime);
        frame++;
    }

    void Produce()
    {
        int count = int(random() % 12);
        // Ends as soon as a whole 5-byte record no longer fits, so that the counter advances only
        // for records that went into the buffer.
        for (int i = 0; i < count && chan.message.cursize + 5 <= chan.message.max_size; i++) {
            MSG_WriteByte(&chan.message, RELIABLE_RECORD);
            MSG_WriteLong(&chan.message, int(server_written++));
        }
        count = int(random() % 12);
        for (int i = 0; i < count && client.message.size() + 5 <= 1400; i++)
            PutRecord(&client.message, RELIABLE_RECORD, client_written++);
    }

    void DeliverToServer()
    {
        SimulatedDatagram d;
        while (simulator.Receive(server, realtime, &d)) {
            to_server++;
            NetSimulator_LoadPacket(d);
            if (!Chan_Process(&chan)) {
                rejected++;
                continue;
            }
            accepted++;
            // Adds the datagram itself and the numbers skipped before it: when 5 is accepted after
            // 2, two were lost and the total goes from 2 to 5.
            sequence_total += chan_packets_lost + 1;
            if (chan_packets_lost > 0) gaps++;
            bool reliable = (ReadU32(net_packet.data) >> 31) != 0;
            // Client datagrams have a 10-byte header because of the kport; those read by the
            // client have 8.
            at_server.Read(net_packet.data + 10, size_t(net_packet.cursize - 10), reliable);
        }
    }

    void DeliverToClient()
    {
        SimulatedDatagram d;
        while (simulator.Receive(peer, realtime, &d)) {
            bool reliable = false;
            if (client.Process(d.bytes, &reliable))
                at_client.Read(d.bytes.data() + 8, d.bytes.size() - 8, reliable);
        }
    }

    uint32_t random() { return uint32_t(generator()); }

    std::mt19937 generator{12345};
    NetSimulator simulator{2024};
    net_address_t server{{10, 0, 0, 1}, htons(27500)};
    ClientPeer client;
    Receiver at_server, at_client;
    uint32_t server_written = 0, client_written = 0;
    int frame = 0, choked = 0;
    int to_server = 0, accepted = 0, rejected = 0, gaps = 0;
    int64_t sequence_total = 0;
};

TEST_F(ChannelSoak, EveryReliableRecordArrivesOnceAndInOrder)
{
    for (int i = 0; i < 6000; i++)
        Frame(true);
    // Let the last blocks through on a clean network.
    simulator.config = NetSimulatorConfig{};
    // 400 frames of 13 ms are 5.2 s in which nothing new is produced, time for the blocks still
    // waiting to be sent and acknowledged.
    for (int i = 0; i < 400; i++)
        Frame(false);
    // A frame delivers before it sends, so the last datagram needs one more step of the clock.
    // Without it the two sequence checks at the end would be one behind.
    realtime += 0.013;
    DeliverToServer(); // the client's last datagram

    EXPECT_EQ(at_client.faults, 0);
    EXPECT_EQ(at_server.faults, 0);
    EXPECT_GT(server_written, 10000u);
    EXPECT_EQ(at_client.next_reliable, server_written);
    EXPECT_EQ(at_server.next_reliable, client_written);
    EXPECT_EQ(chan.message.cursize, 0);
    EXPECT_EQ(chan.reliable_pending_length, 0);
    EXPECT_FALSE(chan.fatal_overflow);

    // The network really misbehaved, and the channel saw it.
    const NetSimulatorStats &stats = simulator.Stats();
    // A sixth leaves room below the 20 % set, which the clean frames at the end dilute.
    EXPECT_GT(stats.lost, stats.sent / 6);
    EXPECT_GT(stats.duplicated, 0);
    EXPECT_GT(stats.reordered, 0);
    EXPECT_GT(rejected, 0) << "duplicates and late datagrams are refused";
    EXPECT_GT(choked, 0) << "the rate held some packets back";

    // Counters: every datagram delivered to the server was either accepted or
    // rejected; accepted ones plus the gaps before them cover every sequence
    // number up to the last accepted; one drop count per gap.
    EXPECT_EQ(accepted + rejected, to_server);
    EXPECT_EQ(sequence_total, chan.in_sequence);
    EXPECT_EQ(chan.dropped_count, gaps);
    // out_sequence is the next number to use, so the last one sent is one less.
    EXPECT_EQ(chan.in_sequence, client.out_sequence - 1);
    EXPECT_EQ(chan.in_acknowledged, client.in_sequence);
}

TEST(NetSimulator, SameSeedSameRun)
{
    // The bytes in order of arrival show losses, duplicates and delays alike; 200 values fit in a
    // byte, so each datagram stays recognisable.
    auto run = [](uint32_t seed) {
        NetSimulator simulator(seed);
        simulator.config.loss = 0.3;
        simulator.config.duplicate = 0.2;
        simulator.config.reorder = 0.2;
        simulator.config.jitter = 0.05;
        net_address_t a{{127, 0, 0, 1}, 1}, b{{127, 0, 0, 1}, 2};
        std::vector<uint8_t> order;
        for (int i = 0; i < 200; i++) {
            uint8_t byte = uint8_t(i);
            simulator.Send(a, b, &byte, 1, i * 0.01);
            SimulatedDatagram d;
            while (simulator.Receive(b, i * 0.01, &d))
                order.push_back(d.bytes[0]);
        }
        return order;
    };
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));
}

TEST(NetSimulator, DelaysAndReordersByTheSettings)
{
    NetSimulator simulator(1);
    simulator.config.latency = 0.1;
    net_address_t a{{127, 0, 0, 1}, 1}, b{{127, 0, 0, 1}, 2};
    uint8_t first = 1, second = 2;
    simulator.Send(a, b, &first, 1, 0.0);
    SimulatedDatagram d;
    EXPECT_FALSE(simulator.Receive(b, 0.09, &d));
    // Asking for the other address, even at a later time, must not use up the datagram, which is
    // read next at 0.1.
    EXPECT_FALSE(simulator.Receive(a, 0.2, &d)) << "nothing is addressed to the sender";
    ASSERT_TRUE(simulator.Receive(b, 0.1, &d));
    EXPECT_EQ(d.bytes[0], 1);
    EXPECT_TRUE(NET_SameAddress(d.from, a));

    // The settings in force at Send decide a datagram's delay: the first is held back by 0.5 s,
    // the second is not, and both are due by 2.0.
    simulator.config.reorder = 1.0;
    simulator.config.reorder_delay = 0.5;
    simulator.Send(a, b, &first, 1, 1.0);
    simulator.config.reorder = 0.0;
    simulator.Send(a, b, &second, 1, 1.0);
    ASSERT_TRUE(simulator.Receive(b, 2.0, &d));
    EXPECT_EQ(d.bytes[0], 2) << "the held-back datagram arrives second";
    ASSERT_TRUE(simulator.Receive(b, 2.0, &d));
    EXPECT_EQ(d.bytes[0], 1);
}

} // namespace
