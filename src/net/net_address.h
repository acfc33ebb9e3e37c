// IPv4 endpoints: the address type every networking module uses, its text
// forms and its comparisons.
#pragma once

#include <cstdint>
#include <netinet/in.h>

struct net_address_t {
    uint8_t ip[4]; // first octet first (network order)
    uint16_t port; // network byte order
};

// "%i.%i.%i.%i:%i" / "%i.%i.%i.%i"; each returns its own static text, overwritten by the next call.
const char *NET_AddressToString(net_address_t address);
const char *NET_BaseAddressToString(net_address_t address);

// A host name or dotted address with an optional ":port"; 1 on success, 0 on failure (out
// unchanged).
int NET_StringToAddress(const char *text, net_address_t *out);

bool NET_SameAddress(net_address_t a, net_address_t b);
bool NET_SameBaseAddress(net_address_t a, net_address_t b);

// Conversions to and from the socket layer's form.
net_address_t NET_AddressFromSockaddr(const sockaddr_in &from);
sockaddr_in NET_AddressToSockaddr(net_address_t address);
