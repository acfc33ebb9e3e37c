#include "net/net_packet.h"

msgbuf_t net_packet;
