// An idle server waits longer than the polling interval between frames, but a
// datagram or a console line still gets its frame at once. With "sv_mintic"
// far away the idle wait runs to its limit of 100 ms; an answer that had to
// wait for the wait to end would take 50 ms in the middle of the spread, while
// one woken by the arrival takes well under a millisecond. The medians of
// several tries are compared with 25 ms, far from both.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "oob_client.h"
#include "support/play_fixture.h"
#include "support/key_files.h"
#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

constexpr int TRIES = 11;
constexpr double PROMPT_SECONDS = 0.025;

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class IdleServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        base_ = CopyDemoContent();
        ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
        keys_ = Test_FreshKeys();
        Test_WriteKeyFile(base_ + "/keys.txt", keys_);
        port_ = std::to_string(FreeLoopbackPort());
        std::vector<std::string> args = {"-basedir", base_, "-port", port_, "+sv_mintic", "60"};
        args.insert(args.end(), extra_.begin(), extra_.end());
        ASSERT_TRUE(server_.Start(args));
        ASSERT_TRUE(server_.WaitFor("======== Korvath Initialized ========\n")) << server_.Output();
        ASSERT_TRUE(KC_ParseServer("127.0.0.1:" + port_, &address_));
    }
    void TearDown() override { fs::remove_all(base_); }

    std::vector<double> PingTimes()
    {
        std::string reply;
        std::vector<double> seconds;
        for (int i = 0; i < TRIES; i++) {
            double start = Now();
            EXPECT_TRUE(KC_Request(address_, "ping", 5, &reply));
            seconds.push_back(Now() - start);
            EXPECT_EQ(reply, "l");
        }
        return seconds;
    }

    std::string base_, port_;
    std::vector<std::string> extra_;
    key_material_t keys_{};
    ServerProcess server_;
    net_address_t address_{};
};

// A client in a slot that sends nothing: the frames wait to the same limit,
// since nothing falls due for it before its time-out.
class ServerWithASilentClient : public IdleServer
{
  protected:
    ServerWithASilentClient() { extra_ = {"+timeout", "2"}; }
};

TEST_F(IdleServer, ADatagramIsAnsweredByTheFrameItWakes)
{
    std::string reply;
    ASSERT_TRUE(KC_Request(address_, "ping", 5, &reply)); // the first frames are behind us
    EXPECT_LT(Median(PingTimes()), PROMPT_SECONDS);
}

// The pings are answered at once while the client is in its slot, and the
// client is dropped when its time-out has passed, not a wait later.
TEST_F(ServerWithASilentClient, PingsAreAnsweredAtOnceAndTheClientTimesOutOnTime)
{
    PlayClient ann("ann");
    std::string text;
    // The server counts ann's silence from the start of the frame that read
    // the request, which on a busy machine may begin a good part of a second
    // before the request is sent (the frame reads what arrived while it ran),
    // and the 'j' may reach this process late: the lower bound only shows that
    // the time-out was waited for, the simulated loop of the frame tests pins
    // it to the millisecond.
    double asked = Now();
    ASSERT_EQ(ann.Connect(uint16_t(std::stoi(port_)), keys_, base_, &text), CL_CONNECT_ACCEPTED)
        << text;
    double admitted = Now();
    EXPECT_LT(Median(PingTimes()), PROMPT_SECONDS);
    ASSERT_TRUE(server_.WaitFor("ann timed out\n", 10)) << server_.Output();
    double dropped = Now();
    EXPECT_GT(dropped - asked, 1.5);
    EXPECT_LT(dropped - admitted, 2.5);
}

TEST_F(IdleServer, AConsoleLineIsRunByTheFrameItWakes)
{
    std::vector<double> seconds;
    for (int i = 0; i < TRIES; i++) {
        std::string word = "idlecheck" + std::to_string(i);
        double start = Now();
        server_.Send(word + "\n");
        ASSERT_TRUE(server_.WaitFor("Unknown command \"" + word + "\"", 5)) << server_.Output();
        seconds.push_back(Now() - start);
    }
    EXPECT_LT(Median(seconds), PROMPT_SECONDS);
}

} // namespace
