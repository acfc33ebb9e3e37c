// Out-of-band requests from the client side: a UDP socket of its own, the
// server's address, one request sent and its reply awaited for a set time.
#pragma once

#include <string>

#include "net/net_address.h"

constexpr int CLIENT_DEFAULT_SERVER_PORT = 27500;
constexpr int CLIENT_RECEIVE_SIZE = 65536; // replies are not bound by the channel's datagram size

struct kc_socket_t {
    int fd = -1;
};

// Seconds on a steady clock since the first call: the time base of the
// client's loops and of the channel's `realtime`.
double KC_Seconds();
// The datagram in `net_packet` begins with the four 0xFF bytes of out-of-band text.
bool KC_PacketIsOutOfBand();

// An unbound IPv4 UDP socket (the system picks the port at the first send).
bool KC_Open(kc_socket_t *socket);
void KC_Close(kc_socket_t *socket);

// HOST or HOST:PORT (default_port when none is given); false when it does not resolve.
bool KC_ParseAddress(const std::string &text, int default_port, net_address_t *out);
// HOST or HOST:PORT (port 27500 when none is given); false when it does not resolve.
bool KC_ParseServer(const std::string &text, net_address_t *out);

// Sends the bytes as one datagram.
bool KC_SendDatagram(const kc_socket_t &socket, net_address_t to, const void *data, size_t length);
// Sends the four 0xFF bytes and the text.
bool KC_SendOutOfBand(const kc_socket_t &socket, net_address_t to, const std::string &text);
// Waits up to timeout seconds for a datagram from `from` (others are ignored);
// false when nothing came in time.
bool KC_Receive(const kc_socket_t &socket, net_address_t from, double timeout, std::string *reply);
// One request and the first reply; false when nothing answered in time.
bool KC_Request(net_address_t server, const std::string &text, double timeout, std::string *reply);

// The text of a printed-text reply (0xFF x4, 'n', text, optional zero), or
// false when the reply is something else.
bool KC_PrintedText(const std::string &reply, std::string *text);
