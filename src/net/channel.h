// The sequenced network channel of one client: numbering, one reliable block
// in flight with an alternating acknowledgement bit, unreliable data, rate
// pacing; and out-of-band datagrams to any address.
#pragma once

#include <cstdint>

#include "common/msgbuf.h"
#include "net/net_address.h"
#include "net/net_packet.h"

constexpr int CHANNEL_HEADER = 8;         // what the server puts before the payload
constexpr int CHANNEL_CLIENT_HEADER = 10; // sequence, acknowledgement and the client's kport
constexpr int OUT_OF_BAND_MARK = 4;       // four 0xFF bytes
constexpr int CHANNEL_PACING_BYTES = 200; // Chan_CanPacket lets this many bytes' time be queued
constexpr double CHANNEL_DEFAULT_RATE = 2500.0; // bytes per second at set-up
// A sequence number more than this far ahead of the last one accepted is not
// a gap but a forgery or a corrupt datagram: about 13 seconds of a client's
// datagrams at 77 a second. A stranger who guesses numbers hits the window
// once in two million tries, and the channel's numbers never jump on it.
constexpr int32_t CHANNEL_SEQUENCE_WINDOW = 1024;
// The last sequence number a channel uses either way: with the reliable bit
// the next one, 2^31 - 1, would read as the out-of-band marker, and one more
// overflows the 31 bits. An honest client needs 322 days at 77 datagrams a
// second to get there.
constexpr int32_t CHANNEL_LAST_SEQUENCE = 0x7ffffffe;

struct net_channel_t {
    int32_t fatal_overflow;
    float last_received_time;
    float receive_interval;
    int32_t dropped_count;
    net_address_t remote;
    int32_t kport;
    double clear_time;
    double seconds_per_byte;
    int32_t in_sequence;
    int32_t in_acknowledged;
    int32_t in_reliable_acknowledged;
    int32_t in_reliable_bit;
    int32_t out_sequence;
    int32_t reliable_bit;
    int32_t last_reliable_out;
    msgbuf_t message;
    uint8_t message_store[MAX_DATAGRAM];
    int32_t reliable_pending_length;
    uint8_t reliable_pending[MAX_DATAGRAM];
    // Set when the numbers are used up (CHANNEL_LAST_SEQUENCE): nothing more is
    // sent or accepted, and the owner of the channel drops the connection.
    int32_t sequence_exhausted;
};

// Sequence numbers skipped before the datagram Chan_Process accepted last.
extern int32_t chan_packets_lost;

void Chan_Init();
void Chan_Setup(net_channel_t *channel, net_address_t remote, int kport);
bool Chan_CanPacket(const net_channel_t *channel);
bool Chan_CanReliable(const net_channel_t *channel);
void Chan_Transmit(net_channel_t *channel, int length, const uint8_t *data);
bool Chan_Process(net_channel_t *channel);
// The client's end of a channel: its datagrams carry the channel's kport
// after the two words, and the server's datagrams have none.
void Chan_TransmitToServer(net_channel_t *channel, int length, const uint8_t *data);
bool Chan_ProcessFromServer(net_channel_t *channel);
void Chan_OutOfBand(net_address_t to, int length, const uint8_t *data);
void Chan_OutOfBandPrint(net_address_t to, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Whether the level is paused, for pacing; SV_IsPaused unless a test replaces it.
extern bool (*chan_paused_query)();
