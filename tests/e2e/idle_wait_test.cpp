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
#include "support/key_files.h"
#include "support/server_process.h"

namespace {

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

class IdleServer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        base_ = CopyDemoContent();
        ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
        Test_WriteKeyFile(base_ + "/keys.txt", Test_FreshKeys());
        port_ = std::to_string(FreeLoopbackPort());
        ASSERT_TRUE(server_.Start({"-basedir", base_, "-port", port_, "+sv_mintic", "60"}));
        ASSERT_TRUE(server_.WaitFor("======== Korvath Initialized ========\n")) << server_.Output();
        ASSERT_TRUE(KC_ParseServer("127.0.0.1:" + port_, &address_));
    }
    void TearDown() override { fs::remove_all(base_); }

    std::string base_, port_;
    ServerProcess server_;
    net_address_t address_{};
};

TEST_F(IdleServer, ADatagramIsAnsweredByTheFrameItWakes)
{
    std::string reply;
    ASSERT_TRUE(KC_Request(address_, "ping", 5, &reply)); // the first frames are behind us
    std::vector<double> seconds;
    for (int i = 0; i < TRIES; i++) {
        double start = Now();
        ASSERT_TRUE(KC_Request(address_, "ping", 5, &reply));
        seconds.push_back(Now() - start);
        EXPECT_EQ(reply, "l");
    }
    EXPECT_LT(Median(seconds), PROMPT_SECONDS);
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
