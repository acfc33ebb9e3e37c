// korvath-bots' runner against the real server: the bots sign on, the server
// lists them, and the numbered lines its console says reach each bot once and
// in order.
#include <atomic>
#include <chrono>
#include <thread>

#include "bot_runner.h"
#include "oob_client.h"
#include "play_fixture.h"

namespace
{

class Bots : public PlayServer
{
  protected:
    static void SetUpTestSuite() { StartServer(); }
};

TEST_F(Bots, FourBotsSignOnAreListedAndReceiveEveryNumberedLineOnceInOrder)
{
    constexpr int BOTS = 4;
    constexpr int LINES = 6;
    bot_run_options_t options;
    ASSERT_TRUE(KC_ParseServer("127.0.0.1:" + std::to_string(port_), &options.server));
    options.keys = keys_;
    options.count = BOTS;
    options.seconds = 8; // ended early once every line has come
    options.seed = 7;
    options.base_dir = base_;
    options.reconnect_chance = 0; // a planned drop would make the numbered lines partial
    std::atomic<int> in_game{0};
    std::atomic<int64_t> numbered{0};
    std::atomic<bool> stop{false};
    options.in_game = &in_game;
    options.numbered_received = &numbered;
    options.stop = &stop;
    bot_summary_t summary;
    bool all_in = false;
    std::thread run([&] { all_in = BOT_Run(options, &summary); });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (in_game < BOTS && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a little play first
    EXPECT_EQ(in_game.load(), BOTS);
    const std::string status = Console("status");
    for (int i = 0; i < BOTS; i++)
        EXPECT_NE(status.find("bot" + std::to_string(i)), std::string::npos) << status;
    for (int n = 1; n <= LINES; n++) {
        server_->Send("say numbered line #" + std::to_string(n) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto lines_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (numbered < int64_t(BOTS) * LINES && std::chrono::steady_clock::now() < lines_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a repeat would come by now
    stop = true;
    run.join();

    EXPECT_TRUE(all_in);
    EXPECT_TRUE(summary.lost.empty());
    EXPECT_EQ(summary.bots, BOTS);
    EXPECT_EQ(summary.signed_on, BOTS);
    EXPECT_EQ(summary.in_game_at_end, BOTS);
    EXPECT_EQ(summary.drops, 0);
    EXPECT_EQ(summary.reconnects, 0);
    EXPECT_EQ(summary.numbered.checked, int64_t(BOTS) * LINES);
    EXPECT_EQ(summary.numbered.missing, 0);
    EXPECT_EQ(summary.numbered.repeated, 0);
    EXPECT_EQ(summary.numbered.out_of_order, 0);
    // Every bot moved the whole time and heard back; the reliable messages
    // are a part of the datagrams, and the sign-on alone needs several.
    EXPECT_GT(summary.commands_sent, int64_t(BOTS) * 20);
    EXPECT_GT(summary.datagrams_received, int64_t(BOTS) * 20);
    EXPECT_GE(summary.reliable_received, int64_t(BOTS) * 4);
    EXPECT_LT(summary.reliable_received, summary.datagrams_received);
}

} // namespace
