// A channel wired to a capture of everything it sends, and datagrams from its
// peer fed straight into net_packet.
#pragma once

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include "clients/pause.h"
#include "common/byte_order.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "support/core_fixture.h"
#include "sys/clock.h"

// Lets a test play the peer of one server channel: hand-built client datagrams go in through
// net_packet and Chan_Process, and what Chan_Transmit sends is copied into a list through
// net_send_hook. The outgoing header is two 32-bit words, each a 31-bit number with a flag in the
// top bit, so the payload starts at byte 8; incoming datagrams add a 16-bit kport and start theirs
// at byte 10. The hooks, the clock and the list are globals, which SetUp resets for each test.
struct SentDatagram {
    net_address_t to;
    std::vector<uint8_t> bytes;
    uint32_t Word(int index) const { return ReadU32(bytes.data() + 4 * index); }
    int Sequence() const { return int(Word(0) & 0x7fffffff); }
    bool Reliable() const { return (Word(0) >> 31) != 0; }
    int Acknowledged() const { return int(Word(1) & 0x7fffffff); }
    int AcknowledgedBit() const { return int(Word(1) >> 31); }
    std::vector<uint8_t> Payload() const { return {bytes.begin() + 8, bytes.end()}; }
};

inline std::vector<SentDatagram> captured;
inline bool test_paused;

inline void CaptureSend(int length, const uint8_t *data, net_address_t to)
{
    captured.push_back({to, {data, data + length}});
}

class ChannelTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        NET_AttachPacketStorage();
        Chan_Init();
        captured.clear();
        test_paused = false;
        net_send_hook = CaptureSend;
        chan_paused_query = [] { return test_paused; };
        realtime = 100.0;
        peer = {{10, 0, 0, 7}, htons(27001)};
        Chan_Setup(&chan, peer, 4321);
    }
    void TearDown() override
    {
        net_send_hook = nullptr;
        chan_paused_query = SV_IsPaused;
        NET_DetachPacketStorage();
        realtime = 0;
    }

    // A datagram from the client side: sequence, acknowledgement, kport, payload.
    void Load(int sequence, bool reliable, int ack, int ack_bit,
              const std::vector<uint8_t> &payload = {}, net_address_t from = {})
    {
        uint8_t *p = net_packet.data;
        WriteU32(p, uint32_t(sequence) | (reliable ? 0x80000000u : 0u));
        WriteU32(p + 4, uint32_t(ack) | (ack_bit ? 0x80000000u : 0u));
        // The same kport that SetUp gives to Chan_Setup.
        WriteU16(p + 8, 4321);
        // An empty vector may hand out a null pointer, which memcpy does not allow even for zero
        // bytes.
        if (!payload.empty()) memcpy(p + 10, payload.data(), payload.size());
        net_packet.cursize = int(10 + payload.size());
        // A port of 0, the default, stands for the peer.
        net_packet_from = from.port ? from : peer;
    }
    bool Receive(int sequence, bool reliable, int ack, int ack_bit)
    {
        Load(sequence, reliable, ack, ack_bit);
        return Chan_Process(&chan);
    }
    void Gather(const std::vector<uint8_t> &bytes)
    {
        SZ_Write(&chan.message, bytes.data(), int(bytes.size()));
    }
    // Needs the call to have sent a datagram. The reference lasts only until the next send, which
    // may move the list's storage.
    const SentDatagram &Send(const std::vector<uint8_t> &unreliable = {})
    {
        Chan_Transmit(&chan, int(unreliable.size()), unreliable.data());
        return captured.back();
    }

    net_address_t peer{};
    net_channel_t chan{};
};
