// The server browser of "korvath-client list": the master's list, then the
// status of every listed server asked at once (a bounded number in flight),
// shown as a table sorted by ping or as JSON.
#pragma once

#include <string>
#include <vector>

#include "net/net_address.h"

struct kc_browsed_server_t {
    net_address_t address{};
    bool answered = false;
    int ping_ms = 0; // from the status request to the first piece of its reply
    std::string name;
    std::string map;
    int players = 0; // the player lines of the status reply (spectators are not listed)
    int max_players = 0;
    std::string reply_text; // the printed text of the reply, all its pieces
};

// MASTER or MASTER:PORT (port 27000 when none is given); false when it does not resolve.
bool KC_ParseMaster(const std::string &text, net_address_t *out);

enum kc_list_result_t {
    KC_LIST_COMPLETE,
    KC_LIST_PARTIAL, // some datagrams came, the one that ends the list did not
    KC_LIST_NO_ANSWER,
};
// Asks the master for its list and gathers its reply datagrams (duplicates removed).
kc_list_result_t KC_FetchList(net_address_t master, double timeout,
                              std::vector<net_address_t> *servers);

// Asks every server for its status, at most `in_flight` at a time; each has
// `timeout` seconds to answer. The results keep the order of `servers`.
std::vector<kc_browsed_server_t> KC_QueryServers(const std::vector<net_address_t> &servers,
                                                 double timeout, int in_flight);

// Answered servers by ping (then address), the others after them by address.
void KC_SortByPing(std::vector<kc_browsed_server_t> *servers);
std::string KC_FormatServerTable(const std::vector<kc_browsed_server_t> &servers);
std::string KC_FormatServerJson(const std::vector<kc_browsed_server_t> &servers);
