// Bots playing while one sender floods the server's port with out-of-band
// requests (status, ping, getchallenge and connects that cannot succeed) as
// fast as it can: every bot stays in, the numbered lines still come whole,
// and the share of the bots' moves answered within 100 ms is recorded.
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "bot_scenario.h"
#include "support/soak_mode.h"

namespace
{

struct flood_counts_t {
    std::atomic<int64_t> sent{0}, replies{0};
};

// The requests in turn; the connects carry no challenge of this sender's
// ("Short challenge.", "Bad challenge." or "No challenge for address.").
std::vector<std::string> FloodRequests()
{
    const std::string mark = "\xff\xff\xff\xff";
    const std::string digits(256, '7');
    return {mark + "status", mark + "ping", mark + "getchallenge 1 " + digits,
            mark + "connect 28 4242 0 \"\\name\\flood\" 12AB",
            mark + "connect 28 4243 0 \"\\name\\flood\" " + digits};
}

void Flood(uint16_t port, const std::atomic<bool> &stop, flood_counts_t *counts)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<std::string> requests = FloodRequests();
    char reply[2048];
    for (size_t i = 0; !stop; i++) {
        const std::string &r = requests[i % requests.size()];
        if (sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) >
            0)
            counts->sent++;
        while (recv(fd, reply, sizeof(reply), MSG_DONTWAIT) > 0)
            counts->replies++;
    }
    close(fd);
}

TEST(FloodSoak, BotsStayInAndAreAnsweredWhileOneSenderFloodsTheServerWithRequests)
{
    const int bots = int(SoakChoose(8, 32));
    const double seconds = SoakChoose(20, 300);
    BotScenario scenario;
    ASSERT_EQ(scenario.StartServer(), "");
    ASSERT_EQ(scenario.StartBots(bots, 5, seconds + 60, {"--reconnect-chance", "0"}, 60), "")
        << scenario.ServerOutput();
    std::atomic<bool> stop{false};
    flood_counts_t counts;
    std::thread flooder(Flood, scenario.ServerPort(), std::cref(stop), &counts);
    int64_t said = 0;
    const bool server_ran = scenario.SayNumberedLines(seconds, &said);
    stop = true;
    flooder.join();
    const bots_report_t report = scenario.StopBots(3);
    const std::string faults = scenario.ServerFaults();

    const double answered = double(report.answered_in_time + report.answered_late);
    const double in_time =
        report.moves_in_game ? double(report.answered_in_time) / double(report.moves_in_game) : 0;
    std::ostringstream figures;
    figures << "bots " << bots << ", minutes " << seconds / 60 << ", numbered lines said " << said
            << "\n"
            << "flood: " << counts.sent << " requests sent (" << double(counts.sent) / seconds
            << " a second), " << counts.replies << " replies received\n"
            << "moves in game " << report.moves_in_game << ", answered within 100 ms "
            << report.answered_in_time << " (" << 100 * in_time << "%), later "
            << report.answered_late << ", in flight at the end "
            << report.moves_in_game - int64_t(answered) << "\n"
            << "signed on " << report.signed_on << ", drops " << report.drops << ", lost "
            << report.lost.size() << "\n"
            << "numbered lines checked " << report.checked << ", missing " << report.missing
            << ", repeated " << report.repeated << ", out of order " << report.out_of_order << "\n"
            << "server faults: " << (faults.empty() ? "none" : faults) << "\n";
    SoakRecord("flood", figures.str());

    EXPECT_TRUE(server_ran);
    EXPECT_EQ(faults, "");
    EXPECT_GT(counts.sent, int64_t(seconds) * 1000); // a flood, not a trickle
    EXPECT_EQ(report.exit_code, 0) << report.output;
    EXPECT_EQ(report.drops, 0) << report.output;
    EXPECT_EQ(report.in_game_at_end, bots);
    EXPECT_EQ(Scenario_NumberedFaults(report, bots, said), "") << report.output;
    EXPECT_EQ(report.missing + report.repeated + report.out_of_order, 0);
    // Moves go on being answered in time while the flood lasts; how many is
    // the figure above.
    EXPECT_GT(report.answered_in_time, report.moves_in_game / 20);
}

} // namespace
