// korvath-bots' runner against the real server: the bots sign on, the server
// lists them, and the numbered lines its console says reach each bot once and
// in order.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "bot_runner.h"
#include "move_script.h"
#include "oob_client.h"
#include "support/play_fixture.h"

namespace
{

class Bots : public PlayServer
{
  protected:
    static void SetUpTestSuite() { StartServer(); }

    // Options for `count` bots against the suite's server, watched through the counters.
    bot_run_options_t Options(int count, double seconds, uint32_t seed)
    {
        bot_run_options_t options;
        EXPECT_TRUE(KC_ParseServer("127.0.0.1:" + std::to_string(port_), &options.server));
        options.keys = keys_;
        options.count = count;
        options.seconds = seconds;
        options.seed = seed;
        options.base_dir = base_;
        options.in_game = &in_game_;
        options.numbered_received = &numbered_;
        options.stop = &stop_;
        in_game_ = 0;
        numbered_ = 0;
        stop_ = false;
        return options;
    }

    static bool WaitInGame(int count, double seconds)
    {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (in_game_ < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return in_game_ == count;
    }

    // The user id the console's status shows for a player of that name, -1 for none.
    static int UserId(const std::string &name)
    {
        std::istringstream lines(Console("status"));
        std::string line;
        while (std::getline(lines, line)) {
            int frags = 0, userid = 0;
            if (line.find(" " + name + " ") != std::string::npos &&
                std::sscanf(line.c_str(), "%d %d", &frags, &userid) == 2)
                return userid;
        }
        return -1;
    }

    static inline std::atomic<int> in_game_{0};
    static inline std::atomic<int64_t> numbered_{0};
    static inline std::atomic<bool> stop_{false};
};

TEST_F(Bots, ABotTheServerDropsIsReportedWithItsReasonAndFailsTheRun)
{
    bot_run_options_t options = Options(3, 20, 3);
    options.name_prefix = "kicked";
    options.reconnect_chance = 0;
    bot_summary_t summary;
    bool all_in = true;
    std::thread run([&] { all_in = BOT_Run(options, &summary); });
    ASSERT_TRUE(WaitInGame(3, 10));
    const int userid = UserId("kicked1");
    EXPECT_GT(userid, 0);
    Console("kick " + std::to_string(userid));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop_ = true;
    run.join();

    EXPECT_FALSE(all_in);
    EXPECT_EQ(summary.drops, 1);
    EXPECT_EQ(summary.drop_reasons["the server disconnected the bot"], 1);
    ASSERT_EQ(summary.lost.size(), 1u);
    // The reason comes with the last line the server printed to the bot.
    const std::string lost =
        "the server disconnected the bot (its last print: \"You were kicked from the game\")";
    EXPECT_EQ(summary.lost[1], lost);
    EXPECT_EQ(summary.in_game_at_end, 2);
    std::string printed;
    {
        char *text = nullptr;
        size_t length = 0;
        FILE *out = open_memstream(&text, &length);
        BOT_PrintSummary(summary, out);
        std::fclose(out);
        printed.assign(text, length);
        free(text);
    }
    EXPECT_NE(printed.find("drops: 1\n  the server disconnected the bot: 1\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("lost: bot 1: " + lost + "\n"), std::string::npos) << printed;
}

// The program as operators run it, from a directory without the level's map:
// the bots fetch it once, keep it and play instead of being kicked for it.
TEST_F(Bots, AMapTheBotsLackIsFetchedOnceAndKept)
{
    const std::string empty = MakeTempDirectory("bot-maps");
    CommandRun run =
        RunCommand(std::string(KORVATH_BINARY_DIR) + "/client/korvath-bots 127.0.0.1:" +
                   std::to_string(port_) + " --keyfile " + base_ +
                   "/keys.txt --count 3 --seconds 3 --reconnect-chance 0 --basedir " + empty);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::string said =
        "Fetched maps/start.bsp (" +
        std::to_string(std::filesystem::file_size(base_ + "/mp/maps/start.bsp")) +
        " bytes) from the server into " + empty + ".\n";
    const size_t at = run.output.find(said);
    EXPECT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Fetched", at + 1), std::string::npos) << "said once\n" << run.output;
    EXPECT_NE(run.output.find("all 3 bots in the game after "), std::string::npos) << run.output;
    EXPECT_EQ(
        RunCommand("cmp " + empty + "/mp/maps/start.bsp " + base_ + "/mp/maps/start.bsp").exit_code,
        0);
    std::filesystem::remove_all(empty);
}

TEST_F(Bots, ReconnectsTheBotsChooseAreNotDropsAndEachNewConnectionSignsOnAgain)
{
    bot_run_options_t options = Options(3, 6, 9);
    options.name_prefix = "again";
    options.reconnect_chance = 1; // every bot leaves once and comes back
    bot_summary_t summary;
    EXPECT_TRUE(BOT_Run(options, &summary));
    EXPECT_EQ(summary.drops, 0);
    EXPECT_TRUE(summary.drop_reasons.empty());
    EXPECT_EQ(summary.reconnects, 3);
    EXPECT_EQ(summary.signed_on, 6);
    EXPECT_EQ(summary.in_game_at_end, 3);
    ASSERT_EQ(summary.connections.size(), 6u);
    int planned = 0;
    for (const bot_connection_t &c : summary.connections)
        planned += c.end == "planned drop";
    EXPECT_EQ(planned, 3);
    // The moves went out at the client's pace while the bots were in the game.
    EXPECT_NEAR(double(summary.moves_in_game) / summary.seconds_in_game, CL_COMMANDS_PER_SECOND, 3);
}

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
    // The bots' moves take the time that passes, never more.
    EXPECT_EQ(server_->Output().find("is moving faster than time passes"), std::string::npos);
}

} // namespace

namespace
{

// One step of the exchange before the channel lost once on the way: the bot
// repeats what went unanswered and still signs on. A lost 'j' is the case a
// repeat alone cannot mend (the server ignores a second connect from a slot
// that is signing on): the bot starts its channel without it.
class BotsAcrossALostStep : public Bots, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(BotsAcrossALostStep, TheBotSignsOnAll)
{
    LossyRelay relay(port_, 0, 1, {GetParam()});
    bot_run_options_t options = Options(1, 10, 21);
    ASSERT_TRUE(KC_ParseServer("127.0.0.1:" + std::to_string(relay.Port()), &options.server));
    options.reconnect_chance = 0;
    bot_summary_t summary;
    bool all_in = false;
    std::thread run([&] { all_in = BOT_Run(options, &summary); });
    EXPECT_TRUE(WaitInGame(1, 8));
    stop_ = true;
    run.join();
    EXPECT_EQ(relay.DroppedOutOfBand(), 1);
    EXPECT_TRUE(all_in);
    EXPECT_EQ(summary.signed_on, 1);
    EXPECT_EQ(summary.drops, 0);
}

// The lost datagram, named by the request or reply it carried.
std::string LostStepName(const ::testing::TestParamInfo<const char *> &info)
{
    static const std::map<std::string, std::string> words = {{"getchallenge", "ChallengeRequest"},
                                                             {"d", "ChallengeReply"},
                                                             {"connect", "ConnectRequest"},
                                                             {"j", "ConnectReply"}};
    return words.at(info.param);
}

INSTANTIATE_TEST_SUITE_P(EachStep, BotsAcrossALostStep,
                         ::testing::Values("getchallenge", "d", "connect", "j"), LostStepName);

} // namespace
