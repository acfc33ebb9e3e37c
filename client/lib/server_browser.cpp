/*
 * Gathers server addresses from a master, asks the servers for their status and turns the answers
 * into a sorted table or JSON. KC_FetchList yields the addresses, KC_QueryServers keeps a window
 * of requests open on one socket and matches replies to servers by sender address, and the reply
 * text is parsed only once the pieces have been joined. Sorting and formatting work on the
 * finished results and touch no socket.
 */
#include "server_browser.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unordered_map>

#include "master_protocol.h"
#include "sys/outside_text.h"
#include "oob_client.h"
#include "status_client.h"

namespace
{

constexpr double LIST_QUIET = 1.0;   // seconds without a list datagram that end an unfinished list
constexpr double LATE_PIECES = 0.05; // seconds to wait for further pieces of long replies

// IP in the upper bits, port in the lower 16, both as they lie in memory: good for telling
// addresses apart, not for ordering them.
uint64_t Key(net_address_t address)
{
    uint32_t ip;
    memcpy(&ip, address.ip, 4);
    return (uint64_t(ip) << 16) | address.port;
}

// The address and port as numbers, for sorting: 10.0.0.2 before 10.0.0.10.
uint64_t HostOrder(net_address_t address)
{
    uint32_t ip;
    memcpy(&ip, address.ip, 4);
    // Without ntohl, a little-endian machine would compare the last number of the address first.
    return (uint64_t(ntohl(ip)) << 16) | ntohs(address.port);
}

// Waits up to `seconds` for a datagram; its length (or -1) and sender.
ssize_t ReceiveAny(const kc_socket_t &socket, double seconds, std::vector<uint8_t> *buffer,
                   net_address_t *from)
{
    pollfd watched{socket.fd, POLLIN, 0};
    // The added millisecond keeps a short wait from rounding to 0 and spinning: 0.0004 s becomes 1
    // ms. With no time to wait, poll is skipped and only a datagram already there is taken.
    if (seconds > 0 && poll(&watched, 1, int(seconds * 1000) + 1) <= 0) return -1;
    sockaddr_in sender{};
    socklen_t length = sizeof(sender);
    // MSG_DONTWAIT keeps the call from blocking should the datagram poll announced be gone.
    ssize_t got = recvfrom(socket.fd, buffer->data(), buffer->size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr *>(&sender), &length);
    if (got >= 0) *from = NET_AddressFromSockaddr(sender);
    return got;
}

constexpr size_t REPLY_TEXT_LIMIT = 64 * 1024;

// Bytes a terminal takes as controls become '?', so that a server's name cannot drive it.
std::string Printable(const std::string &text)
{
    std::string out = text;
    for (char &c : out)
        if (!COM_ShowsAsIs(static_cast<unsigned char>(c), false)) c = '?';
    return out;
}

// A missing key gives an empty string, which atoi in ReadReply turns into 0.
std::string InfoValue(const kc_status_t &status, const char *key)
{
    for (const auto &[name, value] : status.serverinfo)
        if (name == key) return value;
    return "";
}

void ReadReply(kc_browsed_server_t *server)
{
    kc_status_t status = KC_ParseStatus(server->reply_text);
    server->name = InfoValue(status, "hostname");
    server->map = InfoValue(status, "map");
    server->max_players = atoi(InfoValue(status, "maxclients").c_str());
    server->players = int(status.players.size());
}

// `results` and `sent` run parallel to `servers`, so one index serves all three; `by_address`
// leads from a sender's Key to that index.
struct query_t {
    const std::vector<net_address_t> &servers;
    std::vector<kc_browsed_server_t> results;
    std::unordered_map<uint64_t, size_t> by_address;
    std::vector<size_t> in_flight; // indices of the servers asked and not yet answered
    std::vector<double> sent;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(CLIENT_RECEIVE_SIZE);
};

void Take(query_t *q, const kc_socket_t &socket, double wait)
{
    net_address_t from{};
    // Only the first receive waits; `wait` then drops to 0, so the rest of the queue is drained
    // without delay, also after an ignored datagram.
    for (ssize_t got; (got = ReceiveAny(socket, wait, &q->buffer, &from)) >= 0; wait = 0) {
        auto found = q->by_address.find(Key(from));
        std::string text;
        std::string datagram(reinterpret_cast<const char *>(q->buffer.data()), size_t(got));
        if (found == q->by_address.end() || !KC_PrintedText(datagram, &text)) continue;
        kc_browsed_server_t &server = q->results[found->second];
        // A reply may come in several datagrams; what a sender adds past any
        // status reply's size is not kept.
        if (server.reply_text.size() + text.size() <= REPLY_TEXT_LIMIT) server.reply_text += text;
        // Further pieces add text only, so the ping measures the first one.
        if (server.answered) continue;
        server.answered = true;
        // Adding 0.5 rounds to the nearest millisecond: 23.6 ms becomes 24.
        server.ping_ms = int((KC_Seconds() - q->sent[found->second]) * 1000 + 0.5);
        std::erase(q->in_flight, found->second);
    }
}

} // namespace

bool KC_ParseMaster(const std::string &text, net_address_t *out)
{
    return KC_ParseAddress(text, MASTER_DEFAULT_PORT, out);
}

kc_list_result_t KC_FetchList(net_address_t master, double timeout,
                              std::vector<net_address_t> *servers)
{
    kc_socket_t socket;
    if (!KC_Open(&socket)) return KC_LIST_NO_ANSWER;
    static const uint8_t request[] = {'c', '\n', 0};
    std::vector<uint8_t> buffer(CLIENT_RECEIVE_SIZE);
    std::vector<net_address_t> found;
    bool any = false, last = false;
    double deadline = KC_Seconds() + timeout;
    if (KC_SendDatagram(socket, master, request, sizeof(request))) {
        while (!last) {
            double left = deadline - KC_Seconds();
            // The overall deadline holds throughout, but once the list has begun a shorter silence
            // ends it: with 4.8 s left, the wait is cut to 1 s.
            if (any && left > LIST_QUIET) left = LIST_QUIET;
            if (left <= 0) break;
            net_address_t from{};
            ssize_t got = ReceiveAny(socket, left, &buffer, &from);
            if (got < 0) {
                if (any) break; // the list went quiet
                // Nothing has come yet, so the clock is checked again and the wait goes on until
                // the deadline.
                continue;
            }
            if (!NET_SameAddress(from, master)) continue;
            if (MS_DecodeListDatagram(buffer.data(), int(got), &found, &last)) any = true;
            // No master lists more; a sender that never ends its list is cut off here.
            if (found.size() > size_t(MS_MAX_SERVERS_CAP)) break;
        }
    }
    KC_Close(&socket);
    // The first appearance of an address keeps its place. The list is appended to `servers`, and a
    // partial list is handed over as well.
    std::unordered_map<uint64_t, bool> seen;
    for (net_address_t address : found)
        if (seen.emplace(Key(address), true).second) servers->push_back(address);
    if (last) return KC_LIST_COMPLETE;
    return any ? KC_LIST_PARTIAL : KC_LIST_NO_ANSWER;
}

std::vector<kc_browsed_server_t> KC_QueryServers(const std::vector<net_address_t> &servers,
                                                 double timeout, int in_flight)
{
    query_t q{servers, std::vector<kc_browsed_server_t>(servers.size()), {}, {}, {}};
    q.sent.assign(servers.size(), 0);
    for (size_t i = 0; i < servers.size(); i++) {
        q.results[i].address = servers[i];
        // The addresses should differ: emplace keeps the first index, so replies to a repeated
        // address all go to its first entry.
        q.by_address.emplace(Key(servers[i]), i);
    }
    kc_socket_t socket;
    // Without a socket the caller still gets one entry per server, each unanswered.
    if (!KC_Open(&socket)) return q.results;
    int size = 1 << 20; // room for every reply in flight at once
    setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    size_t next = 0;
    while (next < servers.size() || !q.in_flight.empty()) {
        // `in_flight` must be at least 1, or the loop neither sends nor ends. With 2 allowed and 5
        // servers, the third is asked once one of the first two answers or times out.
        for (; next < servers.size() && int(q.in_flight.size()) < in_flight; next++) {
            q.sent[next] = KC_Seconds();
            q.in_flight.push_back(next);
            KC_SendOutOfBand(socket, servers[next], "status");
        }
        // The wait ends at the first timeout due: requests sent at 0.0 and 0.3 with a 1 s timeout,
        // seen at 0.4, give 0.6 s.
        double now = KC_Seconds(), earliest = now + timeout;
        for (size_t i : q.in_flight)
            earliest = std::min(earliest, q.sent[i] + timeout);
        Take(&q, socket, std::max(earliest - now, 0.0));
        now = KC_Seconds();
        // A server that timed out leaves the window and makes room for the next; its entry stays
        // unanswered unless a reply still turns up.
        std::erase_if(q.in_flight, [&](size_t i) { return now - q.sent[i] >= timeout; });
    }
    // A server counts as answered from its first piece, so the loop may end with later pieces
    // still on their way.
    Take(&q, socket, LATE_PIECES);
    KC_Close(&socket);
    for (kc_browsed_server_t &server : q.results)
        if (server.answered) ReadReply(&server);
    return q.results;
}

void KC_SortByPing(std::vector<kc_browsed_server_t> *servers)
{
    auto order = [](const kc_browsed_server_t &a, const kc_browsed_server_t &b) {
        // This comes first because an unanswered server's ping_ms is 0 and would otherwise sort to
        // the top.
        if (a.answered != b.answered) return a.answered;
        if (a.answered && a.ping_ms != b.ping_ms) return a.ping_ms < b.ping_ms;
        return HostOrder(a.address) < HostOrder(b.address);
    };
    std::stable_sort(servers->begin(), servers->end(), order);
}

std::string KC_FormatServerTable(const std::vector<kc_browsed_server_t> &servers)
{
    char row[256];
    // 21 columns hold the longest IPv4 address with its port, 15 + 1 + 5 characters.
    snprintf(row, sizeof(row), "%-21s %-24s %-12s %-7s %s\n", "address", "name", "map", "players",
             "ping");
    std::string out = row;
    int answered = 0;
    for (const kc_browsed_server_t &s : servers) {
        if (!s.answered) {
            snprintf(row, sizeof(row), "%-21s (no answer)\n", NET_AddressToString(s.address));
        } else {
            answered++;
            std::string players = std::to_string(s.players) + "/" + std::to_string(s.max_players);
            // Name and map are padded to their columns but cut at 32 bytes, so one long name
            // cannot push the rest out of `row`.
            snprintf(row, sizeof(row), "%-21s %-24.32s %-12.32s %-7s %i\n",
                     NET_AddressToString(s.address), Printable(s.name).c_str(),
                     Printable(s.map).c_str(), players.c_str(), s.ping_ms);
        }
        out += row;
    }
    snprintf(row, sizeof(row), "%zu servers, %i answered\n", servers.size(), answered);
    return out + row;
}

std::string KC_FormatServerJson(const std::vector<kc_browsed_server_t> &servers)
{
    nlohmann::json list = nlohmann::json::array();
    for (const kc_browsed_server_t &s : servers) {
        nlohmann::json entry = {{"address", NET_AddressToString(s.address)},
                                {"answered", s.answered}};
        // Unanswered servers carry no further fields, so a reader of the JSON cannot mistake the
        // defaults for real values.
        if (s.answered) {
            entry["name"] = s.name;
            entry["map"] = s.map;
            entry["players"] = s.players;
            entry["max_players"] = s.max_players;
            entry["ping_ms"] = s.ping_ms;
        }
        list.push_back(entry);
    }
    // Server texts need not be UTF-8: bytes that are not become U+FFFD.
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
