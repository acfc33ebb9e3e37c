#include "net/net_address.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace
{

constexpr int ADDRESS_TEXT = 128; // the work area of NET_StringToAddress

// The decimal number at the start of text, read the way atoi reads it but
// without overflow: only the low 16 bits become the port.
uint16_t ParsePort(const char *text)
{
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10 + uint32_t(*text - '0');
    if (negative) value = 0u - value;
    return htons(uint16_t(value));
}

bool LookUpHost(const char *host, in_addr *out)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    *out = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

} // namespace

const char *NET_AddressToString(net_address_t address)
{
    static char text[64];
    snprintf(text, sizeof(text), "%i.%i.%i.%i:%i", address.ip[0], address.ip[1], address.ip[2],
             address.ip[3], ntohs(address.port));
    return text;
}

const char *NET_BaseAddressToString(net_address_t address)
{
    static char text[64];
    snprintf(text, sizeof(text), "%i.%i.%i.%i", address.ip[0], address.ip[1], address.ip[2],
             address.ip[3]);
    return text;
}

int NET_StringToAddress(const char *text, net_address_t *out)
{
    // A text that does not fit the work area is refused rather than cut, so
    // that a cut can never change which host or port is meant.
    char copy[ADDRESS_TEXT];
    size_t length = strlen(text);
    if (length >= sizeof(copy)) return 0;
    memcpy(copy, text, length + 1);

    uint16_t port = 0;
    for (char *c = copy; *c; c++) {
        if (*c == ':') {
            *c = 0;
            port = ParsePort(c + 1);
        }
    }

    in_addr host{};
    if (copy[0] >= '0' && copy[0] <= '9') {
        host.s_addr = inet_addr(copy);
    } else if (!LookUpHost(copy, &host)) {
        return 0;
    }
    memcpy(out->ip, &host.s_addr, 4);
    out->port = port;
    return 1;
}

bool NET_SameAddress(net_address_t a, net_address_t b)
{
    return NET_SameBaseAddress(a, b) && a.port == b.port;
}

bool NET_SameBaseAddress(net_address_t a, net_address_t b)
{
    return memcmp(a.ip, b.ip, 4) == 0;
}

net_address_t NET_AddressFromSockaddr(const sockaddr_in &from)
{
    net_address_t address;
    memcpy(address.ip, &from.sin_addr.s_addr, 4);
    address.port = from.sin_port;
    return address;
}

sockaddr_in NET_AddressToSockaddr(net_address_t address)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = address.port;
    memcpy(&to.sin_addr.s_addr, address.ip, 4);
    return to;
}
