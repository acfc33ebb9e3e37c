// Bots playing through korvath-lossproxy at 20% loss with duplication and
// reordering both ways: the server keeps every bot (none is dropped except
// by its own choice) and every bot gets the console's numbered lines once
// each and in order.
#include <gtest/gtest.h>
#include <sstream>

#include "bot_scenario.h"
#include "support/soak_mode.h"

namespace
{

TEST(LossSoak, BotsKeepTheirPlaceAndEveryNumberedLineThroughLossDuplicationAndReordering)
{
    const int bots = int(SoakChoose(8, 32));
    const double seconds = SoakChoose(30, 600);
    const uint32_t seed = 11;
    BotScenario scenario;
    ASSERT_EQ(scenario.StartServer(), "");
    ASSERT_EQ(
        scenario.StartProxy({"--loss", "0.2", "--duplicate", "0.1", "--reorder", "0.1", "--delay",
                             "5", "--jitter", "10", "--seed", std::to_string(seed)}),
        "");
    // A quarter of the bots leave and come back by their own choice, early
    // enough that their new connections hear the last lines.
    const std::vector<std::string> reconnects = {"--reconnect-chance", "0.25", "--reconnect-window",
                                                 std::to_string(seconds * 0.25),
                                                 std::to_string(seconds * 0.6)};
    ASSERT_EQ(scenario.StartBots(bots, seed, seconds + 120, reconnects, 60), "")
        << scenario.ServerOutput();
    int64_t said = 0;
    const bool server_ran = scenario.SayNumberedLines(seconds, &said);
    const bots_report_t report = scenario.StopBots(3);
    const proxy_report_t proxy = scenario.StopProxy();
    const std::string faults = scenario.ServerFaults();
    const std::string output = scenario.ServerOutput();
    int overruns = 0;
    for (size_t at = output.find(" is moving faster than time passes"); at != std::string::npos;
         at = output.find(" is moving faster than time passes", at + 1))
        overruns++;

    std::ostringstream figures;
    figures << "bots " << bots << ", minutes " << seconds / 60 << ", numbered lines said " << said
            << "\n"
            << "signed on " << report.signed_on << ", reconnects by choice " << report.reconnects
            << ", drops " << report.drops << ", lost " << report.lost.size() << "\n"
            << "moves sent " << report.commands_sent << " (" << report.moves_per_second
            << " a second per bot in the game), datagrams received " << report.datagrams_received
            << ", reliable messages received " << report.reliable_received << "\n"
            << "moves in game " << report.moves_in_game << ", answered within 100 ms "
            << report.answered_in_time << ", later " << report.answered_late << "\n"
            << "numbered lines checked " << report.checked << ", missing " << report.missing
            << ", repeated " << report.repeated << ", out of order " << report.out_of_order << "\n"
            << "proxy: clients to server " << proxy.from_clients << " in, " << proxy.to_server
            << " out; server to clients " << proxy.from_server << " in, " << proxy.to_clients
            << " out\n"
            << "losses injected: dropped " << proxy.dropped << ", duplicated " << proxy.duplicated
            << ", reordered " << proxy.reordered << ", delayed " << proxy.delayed << "\n"
            << "moves over the time budget (console lines): " << overruns << "\n"
            << "server faults: " << (faults.empty() ? "none" : faults) << "\n";
    SoakRecord("loss", figures.str());

    EXPECT_TRUE(server_ran);
    EXPECT_EQ(faults, "");
    EXPECT_EQ(report.exit_code, 0) << report.output;
    EXPECT_EQ(report.drops, 0) << report.output;
    EXPECT_TRUE(report.lost.empty()) << report.output;
    EXPECT_EQ(report.in_game_at_end, bots);
    EXPECT_EQ(report.signed_on, bots + report.reconnects);
    EXPECT_EQ(report.missing, 0);
    EXPECT_EQ(report.repeated, 0);
    EXPECT_EQ(report.out_of_order, 0);
    EXPECT_EQ(Scenario_NumberedFaults(report, bots, said), "") << report.output;
    // Each bot in the game sends its 77 moves a second, losses or not.
    EXPECT_NEAR(report.moves_per_second, 77, 3);
    // The proxy did what was asked of it, in both directions.
    ASSERT_TRUE(proxy.parsed) << "no proxy summary";
    EXPECT_GT(proxy.dropped, (proxy.from_clients + proxy.from_server) / 7);
    EXPECT_GT(proxy.duplicated, 0u);
    EXPECT_GT(proxy.reordered, 0u);
}

} // namespace
