// The server under floods of out-of-band requests, with the budgets at their
// defaults: 32 bots (8 in the short form) play while four korvath-flood
// processes send status, ping, getchallenge, bad connect and bad rcon from many
// source ports and addresses, first at a set rate and then as fast as they
// can; an honest client joins through a challenge flood from 10,000 spoofed
// addresses again and again; and the console pipe is left unread under bad
// datagrams. The figures go to soak-results/.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "bot_scenario.h"
#include "connect_client.h"
#include "support/play_fixture.h"
#include "request_flood.h"
#include "support/soak_mode.h"
#include "transport_scope.h"

namespace
{

const std::string FLOOD_PATH = std::string(KORVATH_BINARY_DIR) + "/tools/korvath-flood";
constexpr int FLOODERS = 4;

using soak_clock = std::chrono::steady_clock;

double SecondsSince(soak_clock::time_point start)
{
    return std::chrono::duration<double>(soak_clock::now() - start).count();
}

// User and system time of a process, in seconds.
double ProcessSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int i = 3; fields >> field; i++) {
        if (i == 14) user = std::stod(field);
        if (i == 15) {
            system = std::stod(field);
            break;
        }
    }
    return (user + system) / double(sysconf(_SC_CLK_TCK));
}

long ResidentKilobytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

long long Figure(const std::string &output, const std::string &label)
{
    size_t at = output.find(label + ": ");
    return at == std::string::npos ? -1 : std::stoll(output.substr(at + label.size() + 2));
}

struct flood_phase_t {
    double seconds = 0, rate = 0;
    long long sent = 0, request_bytes = 0, replies = 0, reply_bytes = 0;
    double server_cpu = 0; // share of one core
    long rss_before = 0, rss_after = 0;
};

// Four korvath-flood processes for `seconds`, `rate` a second in all (0: as
// fast as they can), each from 8 ports and its own 2,500 addresses.
flood_phase_t FloodPhase(uint16_t port, pid_t server, double seconds, double rate,
                         BotScenario *scenario, int64_t *said)
{
    flood_phase_t phase;
    phase.rss_before = ResidentKilobytes(server);
    double cpu = ProcessSeconds(server);
    std::vector<std::unique_ptr<ServerProcess>> flooders;
    for (int i = 0; i < FLOODERS; i++) {
        auto flooder = std::make_unique<ServerProcess>();
        flooder->StartProgram(FLOOD_PATH,
                              {"--port", std::to_string(port), "--seconds", std::to_string(seconds),
                               "--rate", std::to_string(rate / FLOODERS), "--addresses", "2500",
                               "--sockets", "8", "--first", std::to_string(i * 2500), "--kinds",
                               "status,ping,getchallenge,connect,rcon"});
        flooders.push_back(std::move(flooder));
    }
    const auto start = soak_clock::now();
    int64_t lines = 0;
    scenario->SayNumberedLines(seconds, &lines);
    *said = std::max(*said, lines);
    for (auto &flooder : flooders) {
        flooder->WaitExit(seconds + 30);
        const std::string &out = flooder->Output();
        phase.sent += Figure(out, "sent");
        phase.request_bytes += Figure(out, "request bytes");
        phase.replies += Figure(out, "replies");
        phase.reply_bytes += Figure(out, "reply bytes");
    }
    phase.seconds = SecondsSince(start);
    phase.rate = double(phase.sent) / phase.seconds;
    phase.server_cpu = (ProcessSeconds(server) - cpu) / phase.seconds;
    phase.rss_after = ResidentKilobytes(server);
    return phase;
}

std::string Describe(const char *name, const flood_phase_t &p)
{
    std::ostringstream text;
    text << name << ": " << p.sent << " requests in " << p.seconds << " s (" << p.rate
         << " a second), " << p.replies << " replies; reply bytes per request byte "
         << (p.request_bytes ? double(p.reply_bytes) / double(p.request_bytes) : 0)
         << "; server CPU " << 100 * p.server_cpu << "% of one core; server VmRSS " << p.rss_before
         << " kB before, " << p.rss_after << " kB after\n";
    return text.str();
}

struct flood_rate_case_t {
    const char *name;
    double short_rate, long_rate; // a second in all; 0: as fast as the senders can
};

class RequestFloodSoak : public ::testing::TestWithParam<flood_rate_case_t>
{
};

TEST_P(RequestFloodSoak, BotsAreAnsweredInTimeWhileFourProcessesFloodFromManyAddresses)
{
    const flood_rate_case_t &c = GetParam();
    const int bots = int(SoakChoose(8, 32));
    const double seconds = SoakChoose(4, 60);
    const double rate = SoakChoose(c.short_rate, c.long_rate);
    BotScenario scenario;
    ASSERT_EQ(scenario.StartServer(), "");
    ASSERT_EQ(scenario.StartBots(bots, 5, seconds + 90, {"--reconnect-chance", "0"}, 60), "")
        << scenario.ServerOutput();
    int64_t said = 0;
    flood_phase_t phase =
        FloodPhase(scenario.ServerPort(), scenario.ServerPid(), seconds, rate, &scenario, &said);
    const bots_report_t report = scenario.StopBots(3);
    const std::string faults = scenario.ServerFaults();

    const double in_time =
        report.moves_in_game ? double(report.answered_in_time) / double(report.moves_in_game) : 0;
    std::ostringstream figures;
    figures << "bots " << bots << ", " << seconds << " s, "
            << (rate > 0 ? "at a set rate" : "as fast as the senders can") << "\n"
            << Describe("flood", phase) << "moves in game " << report.moves_in_game
            << ", answered within 100 ms " << report.answered_in_time << " (" << 100 * in_time
            << "%), later " << report.answered_late << "\n"
            << "signed on " << report.signed_on << ", drops " << report.drops
            << ", in game at the end " << report.in_game_at_end << "\n"
            << "numbered lines said " << said << ": missing " << report.missing << ", repeated "
            << report.repeated << ", out of order " << report.out_of_order << "\n"
            << "server faults: " << (faults.empty() ? "none" : faults) << "\n";
    SoakRecord(std::string("request-flood-") + c.name, figures.str());

    EXPECT_EQ(faults, "");
    EXPECT_EQ(report.drops, 0) << report.output;
    EXPECT_EQ(report.in_game_at_end, bots);
    EXPECT_EQ(Scenario_NumberedFaults(report, bots, said), "") << report.output;
    if (rate > 0) {
        EXPECT_GT(phase.rate, rate * 0.8); // the senders kept their rate
    }
    // The server reads on: most moves are still answered in time (the
    // optimized build's figure, in BENCHMARKS.md, is the one that counts).
    EXPECT_GT(in_time, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rates, RequestFloodSoak,
                         ::testing::Values(flood_rate_case_t{"SetRate", 40000, 400000},
                                           flood_rate_case_t{"AsFastAsTheyCan", 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

class ChallengeFloodSoak : public PlayServer
{
  protected:
    static void SetUpTestSuite() { StartServer(); }
};

// One join as a client makes it: challenge and connect, each tried again
// after 0.4 s without an answer; the seconds it took, or -1.
double TimedJoin(uint16_t port, const key_material_t &keys, const std::string &base, int kport,
                 std::string *why)
{
    kc_socket_t socket;
    if (!KC_Open(&socket)) return -1;
    cl_connect_options_t connect;
    connect.name = "honest";
    connect.base_dir = base;
    connect.timeout = 0.4;
    cl_session_t session;
    std::string text;
    const auto start = soak_clock::now();
    cl_connect_status_t status = CL_CONNECT_NO_ANSWER;
    // Every try of one join keeps its kport, as a client does: a connect whose
    // acceptance was lost is taken again as the same client, in the same slot.
    for (int attempt = 0; attempt < 20 && status != CL_CONNECT_ACCEPTED; attempt++)
        status = CL_Connect(socket, net_address_t{{127, 0, 0, 1}, htons(port)}, keys, connect,
                            kport, &session, &text);
    double took = SecondsSince(start);
    if (status != CL_CONNECT_ACCEPTED)
        *why +=
            (status == CL_CONNECT_REFUSED ? "refused:" + text : std::string("no answer")) + "\n";
    // The slot is given back at once: the joins come one after another and
    // the demo level has room for 8. The "drop" goes out on the client's own
    // socket (the channel sends on the socket and clock a scope lends it) and
    // rides on three datagrams, as a leaving client sends it more than once:
    // a slot whose drop was lost stays taken until its sign-on time-out.
    if (status == CL_CONNECT_ACCEPTED) {
        cl_transport_scope_t transport(socket.fd, KC_Seconds());
        CL_SessionDrop(&session);
        for (int copy = 0; copy < 3; copy++) {
            CL_SessionSendMove(&session, move_command_t{}); // carries the "drop"
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    KC_Close(&socket);
    if (status != CL_CONNECT_ACCEPTED)
        fprintf(stderr, "join failed (%d): %s\n", int(status), text.c_str());
    return status == CL_CONNECT_ACCEPTED ? took : -1;
}

TEST_F(ChallengeFloodSoak, HonestJoinsGoThroughAFloodFromTenThousandSpoofedAddresses)
{
    // The short form is the end-to-end test of the same join (SpoofedChallengeFlood).
    if (!SoakLong()) GTEST_SKIP() << "make soak only";
    const double seconds = 60;
    flood_options_t options;
    options.port = port_;
    options.addresses = 10000;
    options.sockets = 4;
    // Twenty times the server-wide challenge budget. A challenge exchange
    // costs this sanitizer build several times what it costs the optimized
    // build, whose joins under faster floods are measured by bench_flood.
    options.rate = 40000;
    options.seconds = seconds + 10;
    options.requests = Flood_Requests("getchallenge");
    std::atomic<bool> stop{false};
    flood_counts_t counts;
    const auto start = soak_clock::now();
    std::thread flood([&] { Flood_Run(options, stop, &counts); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    std::vector<double> joins;
    std::string why;
    for (int kport = 2000; SecondsSince(start) < seconds + 1; kport += 100) {
        joins.push_back(TimedJoin(port_, keys_, base_, kport, &why));
        server_->ReadOutput();
        // One address counts as quiet for a few challenges, then one every 2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    }
    const double flood_seconds = SecondsSince(start);
    stop = true;
    flood.join();
    const double slowest = *std::max_element(joins.begin(), joins.end());
    const long failed = std::count(joins.begin(), joins.end(), -1.0);
    std::ostringstream figures;
    figures << "flood: " << counts.sent << " getchallenge requests from 10000 addresses in "
            << flood_seconds << " s (" << double(counts.sent) / flood_seconds << " a second), "
            << counts.replies << " replies\n"
            << "honest joins: " << joins.size() << ", failed " << failed << ", slowest " << slowest
            << " s\n"
            << why;
    SoakRecord("challenge-flood", figures.str());
    if (failed) {
        std::istringstream lines(server_->Output());
        for (std::string line; std::getline(lines, line);)
            if (line.find("honest") != std::string::npos || line.find("dup") != std::string::npos ||
                line.find("full") != std::string::npos)
                fprintf(stderr, "server: %s\n", line.c_str());
    }
    EXPECT_EQ(failed, 0);
    EXPECT_LT(slowest, 1.0);
}

// A loopback socket that sends out-of-band requests from one address of 127/8.
int SocketFrom(uint32_t address)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(address);
    bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from));
    return fd;
}

TEST(UnreadConsoleSoak, PingsAreAnsweredWhileNobodyReadsTheConsoleUnderBadDatagrams)
{
    const double seconds = SoakChoose(3, 30);
    DemoServer server;
    ASSERT_EQ(server.Start(), "");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(std::stoi(server.port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int pinger = SocketFrom(0x7f000001);
    std::vector<int> senders;
    for (uint32_t i = 0; i < 500; i++)
        senders.push_back(SocketFrom(0x7f020001 + i));
    const std::string bad = "\xff\xff\xff\xff" + std::string("not a request ") +
                            std::string(200, 'x'),
                      ping = "\xff\xff\xff\xffping";
    int64_t bad_sent = 0, pings = 0, answered = 0;
    double slowest = 0;
    const auto start = soak_clock::now();
    while (SecondsSince(start) < seconds) {
        // Each sender's line budget, and more: the pipe and the server's own area fill.
        for (int fd : senders)
            bad_sent += sendto(fd, bad.data(), bad.size(), 0, reinterpret_cast<sockaddr *>(&to),
                               sizeof(to)) > 0;
        const auto sent = soak_clock::now();
        sendto(pinger, ping.data(), ping.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        pings++;
        pollfd in = {pinger, POLLIN, 0};
        char reply[16];
        if (poll(&in, 1, 1000) == 1 && recv(pinger, reply, sizeof(reply), 0) == 1 &&
            reply[0] == 'l') {
            answered++;
            slowest = std::max(slowest, SecondsSince(sent));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The reader is back: the loss is said in one line, and the console works.
    const bool reported = server.process.WaitFor("lines of console output were lost)\n", 20);
    server.process.Send("echo the reader is back\n");
    const bool echoed = server.process.WaitFor("the reader is back", 20);
    close(pinger);
    for (int fd : senders)
        close(fd);
    std::ostringstream figures;
    figures << "console unread for " << seconds << " s; " << bad_sent
            << " bad datagrams from 500 addresses; pings " << pings << ", answered " << answered
            << ", slowest " << slowest * 1000 << " ms; loss reported " << (reported ? "yes" : "no")
            << "\n";
    SoakRecord("unread-console", figures.str());
    EXPECT_EQ(answered, pings);
    EXPECT_TRUE(reported);
    EXPECT_TRUE(echoed);
}

} // namespace
