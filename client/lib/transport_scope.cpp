/*
 * Saves both globals before overwriting them and restores them on destruction, so nested scopes
 * unwind in turn.
 */
#include "transport_scope.h"

#include "net/udp_transport.h"
#include "sys/clock.h"

cl_transport_scope_t::cl_transport_scope_t(int socket, double now)
    : saved_socket(net_socket), saved_time(realtime)
{
    net_socket = socket;
    realtime = now;
}

cl_transport_scope_t::~cl_transport_scope_t()
{
    net_socket = saved_socket;
    realtime = saved_time;
}
