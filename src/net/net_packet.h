// The network receive buffer that every message reader reads.
#pragma once

#include "common/msgbuf.h"
#include "common/wire.h"
#include "net/net_address.h"

constexpr int MAX_DATAGRAM = 1450;    // largest datagram the server sends
constexpr int NET_PACKET_SIZE = 2900; // receive buffer capacity

// net_packet (common/wire.h) has no storage until the network starts.
// Sender of the datagram now in net_packet.
extern net_address_t net_packet_from;

// Puts net_packet over the module's 2900-byte receive store (NET_Init does
// this; tests that feed datagrams without a socket call it themselves).
void NET_AttachPacketStorage();
// Back to the start-up state: no storage, no sender.
void NET_DetachPacketStorage();
