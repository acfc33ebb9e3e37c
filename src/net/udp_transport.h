// The server's one UDP socket: start-up, receiving into net_packet, sending,
// the readiness wait of the main loop and the close at exit.
#pragma once

#include <cstdint>

#include "net/net_address.h"

constexpr int DEFAULT_SERVER_PORT = 27500;

extern int net_socket; // -1 while closed
extern net_address_t net_local_address;

// Start-up step of the network: the port line and the socket, the channel
// module and the heartbeat clock.
void SV_InitNetwork();

void NET_Init(int port); // port -1: any port
int UDP_OpenSocket(int port);
void NET_FindLocalAddress();
int NET_GetPacket();
// NET_GetPacket for the frame's reader: the datagrams come from receive calls
// that take up to a batch at once, asking for at most `limit` (the frame's
// remaining allowance). The result for each is exactly NET_GetPacket's.
int NET_GetBatchedPacket(int limit);
// Whether every datagram taken is handed out and the last receive call got
// less than it asked for, so the socket held no more when it was asked: the
// frame's read ends without asking again (a later datagram ends the next wait).
bool NET_BatchFoundSocketEmpty();
// Receive system calls made so far (for tests).
extern long net_receive_calls;
void NET_SendPacket(int length, const void *data, net_address_t to);
void NET_Close();
// The close of the orderly shutdown; harmless when the network never started.
void NET_Shutdown();

// Waits until the socket (or `other`, a descriptor to watch besides it, when
// not -1) is readable or the time is up: 1 readable, 0 time up, below 0 when
// the wait itself failed (or there is no socket). When `ready` is given it
// receives which of the two had something (NET_READY_ bits; an error or a
// hang-up counts as something).
constexpr int NET_READY_SOCKET = 1;
constexpr int NET_READY_OTHER = 2;
int NET_WaitReadable(int microseconds, int other = -1, int *ready = nullptr);

// When set, every NET_SendPacket hands its datagram here instead of to the
// socket (the in-process network simulator of the tests).
using net_send_hook_t = void (*)(int length, const uint8_t *data, net_address_t to);
extern net_send_hook_t net_send_hook;
