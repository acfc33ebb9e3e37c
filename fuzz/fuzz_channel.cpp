// The network channel against a hostile peer. The input is a list of records
// (an opcode byte, a 16-bit length, that many bytes): datagrams from the
// channel's peer or from a stranger, reliable and unreliable data to send,
// and steps of the clock. Checks the channel's numbering and the size of every
// datagram it sends.
#include <cstdint>
#include <cstring>

#include "common/byte_order.h"
#include "common/msgbuf.h"
#include "fuzz_support.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "sys/clock.h"

namespace
{

constexpr int RECORD_LIMIT = 256;
const net_address_t PEER = {{10, 0, 0, 2}, 0x6b6b};
const net_address_t STRANGER = {{10, 0, 0, 3}, 0x6b6b};

net_channel_t channel;
int32_t expected_sequence; // the out_sequence the next sent datagram carries
int sent_count;

bool NotPaused()
{
    return false;
}

void CheckSent(int length, const uint8_t *data, net_address_t to)
{
    FUZZ_CHECK(NET_SameAddress(to, PEER));
    FUZZ_CHECK(length >= CHANNEL_HEADER);
    FUZZ_CHECK(length <= MAX_DATAGRAM + CHANNEL_HEADER);
    uint32_t first = uint32_t(ReadI32(data));
    uint32_t second = uint32_t(ReadI32(data + 4));
    FUZZ_CHECK(int32_t(first & 0x7fffffffu) == expected_sequence);
    FUZZ_CHECK(int32_t(second & 0x7fffffffu) == channel.in_sequence);
    FUZZ_CHECK(int32_t(second >> 31) == channel.in_reliable_bit);
    if (first >> 31) {
        FUZZ_CHECK(length - CHANNEL_HEADER >= channel.reliable_pending_length);
        FUZZ_CHECK(memcmp(data + CHANNEL_HEADER, channel.reliable_pending,
                          size_t(channel.reliable_pending_length)) == 0);
    }
    sent_count++;
}

void Receive(net_address_t from, const uint8_t *bytes, size_t length)
{
    if (length > size_t(NET_PACKET_SIZE)) length = NET_PACKET_SIZE;
    memcpy(net_packet.data, bytes, length);
    net_packet.cursize = int32_t(length);
    net_packet_from = from;
    static net_channel_t before;
    memcpy(&before, &channel, sizeof(channel));
    bool accepted = Chan_Process(&channel);
    if (accepted) {
        FUZZ_CHECK(channel.in_sequence > before.in_sequence);
    } else {
        // A stranger's, a short or a stale datagram leaves the channel as it was.
        FUZZ_CHECK(memcmp(&before, &channel, sizeof(channel)) == 0);
    }
    FUZZ_CHECK(channel.in_reliable_bit == 0 || channel.in_reliable_bit == 1);
}

void Send(const uint8_t *bytes, size_t length)
{
    // The first half goes on the reliable stream, the rest is the unreliable payload.
    size_t reliable = length / 2;
    SZ_Write(&channel.message, bytes, int32_t(reliable));
    if (channel.message.overflowed) {
        // The server drops such a client; start a fresh channel to go on.
        Chan_Transmit(&channel, 0, nullptr);
        FUZZ_CHECK(channel.fatal_overflow);
        Chan_Setup(&channel, PEER, 0);
        expected_sequence = 0;
        return;
    }
    int before = sent_count;
    Chan_Transmit(&channel, int(length - reliable), bytes + reliable);
    FUZZ_CHECK(sent_count == before + 1);
    expected_sequence++;
    FUZZ_CHECK(channel.out_sequence == expected_sequence);
    FUZZ_CHECK(channel.reliable_pending_length >= 0 &&
               channel.reliable_pending_length <= MAX_DATAGRAM);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        Fuzz_StartCore();
        Chan_Init();
        NET_AttachPacketStorage();
        chan_paused_query = NotPaused;
        net_send_hook = CheckSent;
        started = true;
    }
    realtime = 100.0;
    Chan_Setup(&channel, PEER, 0);
    expected_sequence = 0;

    FuzzInput in(data, size);
    for (int i = 0; i < RECORD_LIMIT && !in.Empty(); i++) {
        uint8_t op = in.Byte();
        size_t length = 0;
        const uint8_t *bytes = in.Bytes(in.U16() % (NET_PACKET_SIZE + 1), &length);
        switch (op % 4) {
        case 0:
            Receive(PEER, bytes, length);
            break;
        case 1:
            Receive(STRANGER, bytes, length);
            break;
        case 2:
            Send(bytes, length);
            break;
        default:
            realtime += (length ? bytes[0] : 1) * 0.01;
            break;
        }
    }
    return 0;
}
