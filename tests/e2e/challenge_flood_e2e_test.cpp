// An honest client joins while getchallenge requests arrive from 10,000
// spoofed loopback addresses: the flood takes every challenge record and the
// server-wide challenge budget's upper half, neither of which the honest
// client needs.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "connect_client.h"
#include "support/play_fixture.h"
#include "request_flood.h"

namespace
{

class SpoofedChallengeFlood : public PlayServer
{
  protected:
    static void SetUpTestSuite() { StartServer(); }
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(SpoofedChallengeFlood, AnHonestClientJoinsWithinASecond)
{
    flood_options_t options;
    options.port = port_;
    options.addresses = 10000;
    options.sockets = 4;
    options.rate = 40000; // far above the server-wide challenge budget
    options.seconds = 20;
    options.requests = Flood_Requests("getchallenge");
    std::atomic<bool> stop{false};
    flood_counts_t counts;
    std::thread flood([&] { Flood_Run(options, stop, &counts); });
    // Long enough for every address to have asked, and every record to be taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    kc_socket_t socket;
    ASSERT_TRUE(KC_Open(&socket));
    cl_connect_options_t connect;
    connect.name = "honest";
    connect.base_dir = base_;
    connect.timeout = 0.25; // a client tries again when an answer does not come
    cl_session_t session;
    std::string text;
    cl_connect_status_t status = CL_CONNECT_NO_ANSWER;
    const auto start = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 8 && status != CL_CONNECT_ACCEPTED; attempt++)
        status = CL_Connect(socket, net_address_t{{127, 0, 0, 1}, htons(port_)}, keys_, connect,
                            1000 + attempt, &session, &text);
    const double took = SecondsSince(start);
    stop = true;
    flood.join();
    KC_Close(&socket);

    EXPECT_EQ(status, CL_CONNECT_ACCEPTED) << text;
    EXPECT_LT(took, 1.0);
    EXPECT_GT(counts.sent, 40000); // every address asked several times
    server_->ReadOutput();
}

} // namespace
