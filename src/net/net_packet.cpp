#include "net/net_packet.h"

#include <cstring>

net_address_t net_packet_from;

namespace
{
uint8_t net_packet_store[NET_PACKET_SIZE];
}

void NET_AttachPacketStorage()
{
    memset(&net_packet, 0, sizeof(net_packet));
    net_packet.data = net_packet_store;
    net_packet.max_size = NET_PACKET_SIZE;
}

void NET_DetachPacketStorage()
{
    memset(&net_packet, 0, sizeof(net_packet));
    memset(&net_packet_from, 0, sizeof(net_packet_from));
}
