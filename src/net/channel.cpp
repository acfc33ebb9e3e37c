/*
 * Carries numbered datagrams between the server and a peer over a network that may lose, repeat or
 * reorder them. Each starts with two words, the sender's sequence number and the last number it
 * received, and the top bit of each word serves reliable delivery. One reliable block at a time is
 * in flight and is repeated until the peer's returned bit matches, while newer reliable data
 * gathers in the message buffer. A channel needs Chan_Setup first, and callers ask Chan_CanPacket
 * about pacing themselves, since sending does not check it. Out-of-band datagrams bypass all
 * channel state.
 */
#include "net/channel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "clients/pause.h"
#include "common/wire.h"
#include "console/cvar.h"
#include "net/udp_transport.h"
#include "sys/clock.h"
#include "sys/print.h"

// Datagrams missing just before the last accepted one; shared by all channels, so it holds only
// until the next datagram is accepted.
int32_t chan_packets_lost;
// Called for each channel datagram sent, so it must not be null.
bool (*chan_paused_query)() = SV_IsPaused;

cvar_t showpackets = CVAR("showpackets", "0", 0, 0);
cvar_t showdrop = CVAR("showdrop", "0", 0, 0);
cvar_t kport = CVAR("kport", "0", 0, 0);

namespace
{

constexpr uint32_t RELIABLE_FLAG = 0x80000000u;
constexpr uint32_t SEQUENCE_MASK = 0x7fffffffu;
// Mark and payload together are as long as the server's largest channel datagram.
constexpr int OUT_OF_BAND_PAYLOAD = MAX_DATAGRAM + CHANNEL_HEADER - OUT_OF_BAND_MARK;

// Milliseconds since the system started.
uint64_t MillisecondsSinceBoot()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

// True when the peer has seen a later datagram but still returns the old bit, so the block was
// lost. A block sent in datagram 10 sets last_reliable_out to 11, so an acknowledgement of 12 or
// more is needed before it is repeated.
bool ReliableResendDue(const net_channel_t *c)
{
    return c->in_acknowledged > c->last_reliable_out &&
           c->in_reliable_acknowledged != c->reliable_bit;
}

// Moves the gathered reliable data into the block in flight.
void StartReliableBlock(net_channel_t *c)
{
    // Overwrites the previous block, so the caller first checks that none is in flight.
    memcpy(c->reliable_pending, c->message.data, size_t(c->message.cursize));
    c->reliable_pending_length = c->message.cursize;
    c->message.cursize = 0;
    c->reliable_bit ^= 1;
}

void ChargeForDatagram(net_channel_t *c, int size)
{
    if (c->clear_time < realtime)
        c->clear_time = realtime + size * c->seconds_per_byte;
    else
        c->clear_time += size * c->seconds_per_byte;
    if (chan_paused_query()) c->clear_time = realtime;
}

} // namespace

void Chan_Init()
{
    Cvar_RegisterVariable(&showpackets);
    Cvar_RegisterVariable(&showdrop);
    Cvar_RegisterVariable(&kport);
    // The product may wrap at 64 bits without changing the result, since 65536 divides 2^64. The
    // value fits the short that a client's datagram carries.
    uint64_t value = uint64_t(time(nullptr)) * MillisecondsSinceBoot() * 1000u % 65536u;
    char text[16];
    snprintf(text, sizeof(text), "%u", unsigned(value));
    Cvar_Set("kport", text);
}

// Numbers and reliable bits start at zero. The message buffer points into the channel's own store,
// so a plain copy of the structure would still write to the original.
void Chan_Setup(net_channel_t *channel, net_address_t remote, int kport_value)
{
    memset(channel, 0, sizeof(*channel));
    channel->remote = remote;
    channel->kport = kport_value;
    channel->last_received_time = float(realtime);
    channel->seconds_per_byte = 1.0 / CHANNEL_DEFAULT_RATE;
    channel->message.data = channel->message_store;
    channel->message.max_size = MAX_DATAGRAM;
    channel->message.allow_overflow = 1;
}

// Lets a burst through: sending may run ahead of the clock by the time that CHANNEL_PACING_BYTES
// take at the channel's rate.
bool Chan_CanPacket(const net_channel_t *channel)
{
    return channel->clear_time < realtime + CHANNEL_PACING_BYTES * channel->seconds_per_byte;
}

bool Chan_CanReliable(const net_channel_t *channel)
{
    if (channel->reliable_pending_length != 0) return false;
    return Chan_CanPacket(channel);
}

namespace
{

// The client's datagrams carry its kport after the two words; the server's do not.
void TransmitDatagram(net_channel_t *c, int length, const uint8_t *data, bool with_kport)
{
    // The gathered reliable data is incomplete, so nothing is sent and no number is used; the flag
    // leaves the outcome to the channel's owner.
    if (c->message.overflowed) {
        c->fatal_overflow = 1;
        Con_Print("%s:Outgoing message overflow\n", NET_AddressToString(c->remote));
        return;
    }

    // Numbers do not wrap, because the receiver takes only growing ones and the top bit is the
    // reliable flag.
    if (c->out_sequence > CHANNEL_LAST_SEQUENCE) {
        c->sequence_exhausted = 1;
        return;
    }

    bool send_reliable = ReliableResendDue(c);
    if (c->reliable_pending_length == 0 && c->message.cursize > 0) {
        StartReliableBlock(c);
        send_reliable = true;
    }

    uint8_t area[MAX_DATAGRAM + CHANNEL_CLIENT_HEADER];
    msgbuf_t send{};
    send.data = area;
    send.max_size = MAX_DATAGRAM + (with_kport ? CHANNEL_CLIENT_HEADER : CHANNEL_HEADER);

    // Datagram 5 with a reliable block goes out as 0x80000005, without one as 0x00000005.
    uint32_t first = uint32_t(c->out_sequence) | (send_reliable ? RELIABLE_FLAG : 0u);
    uint32_t second = uint32_t(c->in_sequence) | (c->in_reliable_bit ? RELIABLE_FLAG : 0u);
    c->out_sequence++;
    MSG_WriteLong(&send, int(first));
    MSG_WriteLong(&send, int(second));
    if (with_kport) MSG_WriteShort(&send, c->kport);

    if (send_reliable) {
        SZ_Write(&send, c->reliable_pending, c->reliable_pending_length);
        c->last_reliable_out = c->out_sequence;
    }
    // Unreliable data goes only where it fits whole; the reliable block is never cut.
    if (length > 0 && length <= send.max_size - send.cursize) SZ_Write(&send, data, length);

    NET_SendPacket(send.cursize, send.data, c->remote);
    ChargeForDatagram(c, send.cursize);

    if (showpackets.value != 0.0f)
        Con_Print("--> s=%i(%i) a=%i(%i) %i\n", c->out_sequence, send_reliable ? 1 : 0,
                  c->in_sequence, c->in_reliable_bit, send.cursize);
}

// Returns true with the reading position at the payload. A refused datagram leaves the channel as
// it was, except that sequence_exhausted may be set.
bool ProcessDatagram(net_channel_t *c, bool with_kport)
{
    if (!NET_SameAddress(net_packet_from, c->remote)) return false;

    MSG_BeginReading();
    uint32_t sequence = uint32_t(MSG_ReadLong());
    uint32_t acknowledgement = uint32_t(MSG_ReadLong());
    if (with_kport) MSG_ReadShort(); // matched by the packet reader
    // A datagram too short for the header says nothing about the peer's state.
    if (msg_bad_read) return false;

    int reliable_message = int(sequence >> 31);
    int reliable_ack = int(acknowledgement >> 31);
    int32_t seq = int32_t(sequence & SEQUENCE_MASK);
    int32_t ack = int32_t(acknowledgement & SEQUENCE_MASK);

    if (showpackets.value != 0.0f)
        Con_Print("<-- s=%i(%i) a=%i(%i) %i\n", seq, reliable_message, ack, reliable_ack,
                  net_packet.cursize);

    // Repeats are refused along with late arrivals; taking one twice would flip the reliable bit
    // twice and undo its acknowledgement.
    if (seq <= c->in_sequence) {
        if (showdrop.value != 0.0f)
            Con_Print("%s:Out of order packet %i at %i\n", NET_AddressToString(c->remote), seq,
                      c->in_sequence);
        return false;
    }

    // Not a jump to take from a client: the numbers it sends later would all
    // be older. (The server's own numbers follow the client's, so the client
    // end takes any step forward.)
    if (with_kport && int64_t(seq) - c->in_sequence > CHANNEL_SEQUENCE_WINDOW) {
        if (showdrop.value != 0.0f)
            Con_Print("%s:Implausible sequence %i at %i\n", NET_AddressToString(c->remote), seq,
                      c->in_sequence);
        return false;
    }
    // Tested after the window, so a single wild number from a client cannot mark the channel
    // exhausted.
    if (seq > CHANNEL_LAST_SEQUENCE) {
        c->sequence_exhausted = 1;
        return false;
    }

    // With 7 received last and 10 arriving, 10 - 8 gives 2 lost, numbers 8 and 9.
    chan_packets_lost = seq - (c->in_sequence + 1);
    if (chan_packets_lost > 0) {
        // Counts gaps, not datagrams: two lost in a row add one.
        c->dropped_count++;
        if (showdrop.value != 0.0f)
            Con_Print("%s:Dropped %i packets at %i\n", NET_AddressToString(c->remote),
                      chan_packets_lost, seq);
    }

    // The peer has the block, so its place is free for the next one.
    if (reliable_ack == c->reliable_bit) c->reliable_pending_length = 0;

    c->in_sequence = seq;
    c->in_acknowledged = ack;
    c->in_reliable_acknowledged = reliable_ack;
    // The new value returns to the peer in the second word of the next datagram sent.
    if (reliable_message) c->in_reliable_bit ^= 1;

    float now = float(realtime);
    // A running average in which each new gap weighs one hundredth: 0.05 followed by a gap of 0.15
    // gives 0.051.
    c->receive_interval = 0.99f * c->receive_interval + 0.01f * (now - c->last_received_time);
    c->last_received_time = now;
    return true;
}

} // namespace

// The server's end sends without a kport and expects one in Chan_Process; the two client functions
// below are the reverse. A length of 0 still sends the header and any reliable block due.
void Chan_Transmit(net_channel_t *channel, int length, const uint8_t *data)
{
    TransmitDatagram(channel, length, data, false);
}

bool Chan_Process(net_channel_t *channel)
{
    return ProcessDatagram(channel, true);
}

void Chan_TransmitToServer(net_channel_t *channel, int length, const uint8_t *data)
{
    TransmitDatagram(channel, length, data, true);
}

bool Chan_ProcessFromServer(net_channel_t *channel)
{
    return ProcessDatagram(channel, false);
}

void Chan_OutOfBand(net_address_t to, int length, const uint8_t *data)
{
    // A payload beyond one datagram is not sent at all: a cut reply would be
    // read as a different one.
    if (length < 0 || length > OUT_OF_BAND_PAYLOAD) {
        Con_DevPrint("Chan_OutOfBand: %i bytes do not fit a datagram\n", length);
        return;
    }
    uint8_t area[MAX_DATAGRAM + CHANNEL_HEADER];
    memset(area, 0xff, OUT_OF_BAND_MARK);
    if (length > 0) memcpy(area + OUT_OF_BAND_MARK, data, size_t(length));
    NET_SendPacket(OUT_OF_BAND_MARK + length, area, to);
}

void Chan_OutOfBandPrint(net_address_t to, const char *format, ...)
{
    static char text[OUT_OF_BAND_PAYLOAD + 1];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (length < 0) return;
    // vsnprintf returns the length the whole text would have had. Overlong text is cut here, as
    // Chan_OutOfBand would otherwise send none of it.
    if (length > OUT_OF_BAND_PAYLOAD) length = OUT_OF_BAND_PAYLOAD;
    Chan_OutOfBand(to, length, reinterpret_cast<const uint8_t *>(text));
}
