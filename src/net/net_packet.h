// The network receive buffer that every message reader reads.
#pragma once

#include "common/msgbuf.h"

constexpr int MAX_DATAGRAM = 1450;  // largest datagram the server sends
constexpr int NET_PACKET_SIZE = 2900; // receive buffer capacity

// Has no storage until the network starts.
extern msgbuf_t net_packet;
