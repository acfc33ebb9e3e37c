/*
 * Checks that a transport scope replaces the global socket and clock while it lives, and that
 * nested scopes restore the values they found, innermost first.
 */
#include <gtest/gtest.h>

#include "net/udp_transport.h"
#include "sys/clock.h"
#include "transport_scope.h"

namespace
{

TEST(TransportScope, LendsTheSocketAndTheClockAndPutsBackWhatWasThere)
{
    net_socket = -1;
    realtime = 7.0;
    {
        cl_transport_scope_t outer(41, 3.5);
        EXPECT_EQ(net_socket, 41);
        EXPECT_EQ(realtime, 3.5);
        {
            cl_transport_scope_t inner(42, 4.0);
            EXPECT_EQ(net_socket, 42);
        }
        EXPECT_EQ(net_socket, 41);
        EXPECT_EQ(realtime, 3.5);
    }
    EXPECT_EQ(net_socket, -1);
    EXPECT_EQ(realtime, 7.0);
}

} // namespace
