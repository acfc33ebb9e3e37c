// The master's datagrams: what servers and browsers send it, the list reply
// it sends back, and the check of a server's status reply. The browser
// (korvath-client list) reads the list with the same functions.
#pragma once

// The most servers a master lists (its tables are taken at start-up: about
// 40 MiB for a million servers).
constexpr long MS_MAX_SERVERS_CAP = 1000000;

#include <cstdint>
#include <vector>

#include "net/net_address.h"

constexpr int MASTER_DEFAULT_PORT = 27000;

// List reply: 0xFF x4, 'd', '\n', then per server 4 address bytes and 2 port
// bytes, both in network order.
constexpr int MASTER_LIST_DATAGRAM_MAX = 1400;
constexpr int MASTER_LIST_HEADER = 6;
constexpr int MASTER_LIST_ENTRY = 6;
constexpr int MASTER_LIST_PER_DATAGRAM =
    (MASTER_LIST_DATAGRAM_MAX - MASTER_LIST_HEADER) / MASTER_LIST_ENTRY;

enum ms_datagram_t {
    MS_MALFORMED,
    MS_HEARTBEAT,         // "a\n%i\n%i\n"
    MS_FAREWELL,          // "C\n"
    MS_LIST_REQUEST,      // "c\n" and a zero byte
    MS_PING,              // 'k' and a zero byte, sent by "setmaster"
    MS_PRINTED_TEXT,      // 0xFF x4, 'n', text: a reply to the master's status probe
    MS_OTHER_OUT_OF_BAND, // other 0xFF x4 datagrams (an acknowledgement, say): ignored quietly
};

struct ms_heartbeat_t {
    int sequence = 0;
    int clients = 0;
};

// What a datagram is; a heartbeat's two numbers go to `heartbeat` when given.
ms_datagram_t MS_Classify(const uint8_t *data, int length, ms_heartbeat_t *heartbeat = nullptr);

// A printed-text reply whose text starts with a serverinfo line: a backslash,
// the key/value text, a line end. This is what a server's status reply is.
bool MS_IsStatusReply(const uint8_t *data, int length);

// Datagrams a list of `count` servers needs. The last datagram always holds
// fewer than MASTER_LIST_PER_DATAGRAM servers (it may hold none), so that a
// reader knows the list is complete when it sees one that is not full.
int MS_ListDatagrams(int count);
// Writes list datagram `index` of the list into `out` (MASTER_LIST_DATAGRAM_MAX
// bytes); its length.
int MS_EncodeListDatagram(const net_address_t *servers, int count, int index, uint8_t *out);
// Appends the servers of one list datagram; false when it is not one. `last`
// says whether it ends the list.
bool MS_DecodeListDatagram(const uint8_t *data, int length, std::vector<net_address_t> *servers,
                           bool *last);
