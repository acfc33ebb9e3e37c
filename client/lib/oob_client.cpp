/*
 * Sends and receives UDP datagrams for the exchanges made outside a channel, which are marked by
 * four leading 0xff bytes. KC_Request is the whole round trip: it opens a socket, sends one marked
 * text, waits for an answer from that server and closes the socket again. The steps it is built
 * from can also be called singly on a socket the caller keeps open.
 */
#include "oob_client.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/channel.h"
#include "net/net_packet.h"

namespace
{

const std::string OUT_OF_BAND = "\xff\xff\xff\xff";

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Counts from the first call, which sets the start.
double KC_Seconds()
{
    using clock = std::chrono::steady_clock;
    static const clock::time_point start = clock::now();
    return std::chrono::duration<double>(clock::now() - start).count();
}

// The length is tested first, so a short packet is never compared past its end.
bool KC_PacketIsOutOfBand()
{
    return net_packet.cursize >= OUT_OF_BAND_MARK &&
           std::memcmp(net_packet.data, OUT_OF_BAND.data(), OUT_OF_BAND_MARK) == 0;
}

bool KC_Open(kc_socket_t *s)
{
    s->fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    return s->fd >= 0;
}

void KC_Close(kc_socket_t *s)
{
    if (s->fd >= 0) close(s->fd);
    // With -1 stored, a second close does nothing.
    s->fd = -1;
}

bool KC_ParseAddress(const std::string &text, int default_port, net_address_t *out)
{
    if (text.empty() || text.size() >= 128) return false;
    net_address_t address{};
    if (!NET_StringToAddress(text.c_str(), &address)) return false;
    // A port of 0 counts as not given; the default is put in network byte order. *out is written
    // only on success.
    if (address.port == 0) address.port = htons(uint16_t(default_port));
    *out = address;
    return true;
}

bool KC_ParseServer(const std::string &text, net_address_t *out)
{
    return KC_ParseAddress(text, CLIENT_DEFAULT_SERVER_PORT, out);
}

bool KC_SendDatagram(const kc_socket_t &s, net_address_t to, const void *data, size_t length)
{
    sockaddr_in address = NET_AddressToSockaddr(to);
    return sendto(s.fd, data, length, 0, reinterpret_cast<const sockaddr *>(&address),
                  sizeof(address)) == ssize_t(length);
}

bool KC_SendOutOfBand(const kc_socket_t &s, net_address_t to, const std::string &text)
{
    std::string datagram = OUT_OF_BAND + text;
    return KC_SendDatagram(s, to, datagram.data(), datagram.size());
}

// Datagrams from other addresses are dropped without extending the deadline. The static buffer is
// shared by all calls, so two threads must not receive at once.
bool KC_Receive(const kc_socket_t &s, net_address_t from, double timeout, std::string *reply)
{
    static char buffer[CLIENT_RECEIVE_SIZE];
    double deadline = Now() + timeout;
    for (;;) {
        double left = deadline - Now();
        if (left <= 0) return false;
        pollfd watched{s.fd, POLLIN, 0};
        // Rounded up by a millisecond: with 0.4 ms left, a timeout of 0 would make the loop spin
        // until the deadline.
        int ready = poll(&watched, 1, int(left * 1000) + 1);
        if (ready < 0) return false;
        if (ready == 0) continue;
        sockaddr_in sender{};
        socklen_t length = sizeof(sender);
        ssize_t got = recvfrom(s.fd, buffer, sizeof(buffer), 0,
                               reinterpret_cast<sockaddr *>(&sender), &length);
        if (got < 0) continue;
        if (!NET_SameAddress(NET_AddressFromSockaddr(sender), from)) continue;
        reply->assign(buffer, size_t(got));
        return true;
    }
}

bool KC_Request(net_address_t server, const std::string &text, double timeout, std::string *reply)
{
    kc_socket_t s;
    if (!KC_Open(&s)) return false;
    // A failed send skips the wait. The request is sent once and not repeated.
    bool answered = KC_SendOutOfBand(s, server, text) && KC_Receive(s, server, timeout, reply);
    KC_Close(&s);
    return answered;
}

// Accepts the four mark bytes followed by "n"; the text starts at offset 5, and one closing zero
// byte is dropped.
bool KC_PrintedText(const std::string &reply, std::string *text)
{
    if (reply.size() < 5 || reply.compare(0, 5, OUT_OF_BAND + "n") != 0) return false;
    text->assign(reply, 5, std::string::npos);
    if (!text->empty() && text->back() == '\0') text->pop_back();
    return true;
}
