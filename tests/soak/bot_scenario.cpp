/*
 * Drives a soak run made of child processes and turns their printed text into figures and fault
 * descriptions. StartServer comes first, then StartProxy if loss is wanted, then StartBots, which
 * picks its target by whether the proxy was started. SayNumberedLines then feeds the lines whose
 * arrival is checked, and StopBots and StopProxy end the processes and parse their summaries. The
 * start methods return an empty string on success and a description otherwise. Waits on the server
 * also drain its output, which keeps it from blocking on a full console.
 */
#include "bot_scenario.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

namespace
{

const std::string BOTS_PATH = std::string(KORVATH_BINARY_DIR) + "/client/korvath-bots";
const std::string PROXY_PATH = std::string(KORVATH_BINARY_DIR) + "/tools/korvath-lossproxy";

// Uses the steady clock so that a change of the system time cannot stretch or cut a deadline; only
// differences between two results mean anything.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// One line of the bots' summary read into the report; false when it is none of its lines.
bool ParseBotsLine(const std::string &line, bots_report_t *r)
{
    // %lld needs a long long, while int64_t may be a different type, so wide values are read here
    // first and then assigned.
    long long a = 0, b = 0, c = 0, d = 0;
    int i = 0, n = 0;
    char end[200] = "";
    if (std::sscanf(line.c_str(), "bots: %d", &r->bots) == 1) return true;
    if (std::sscanf(line.c_str(), "signed on: %d", &r->signed_on) == 1) return true;
    if (std::sscanf(line.c_str(), "in game at the end: %d", &r->in_game_at_end) == 1) return true;
    if (std::sscanf(line.c_str(), "drops: %d", &r->drops) == 1) return true;
    if (std::sscanf(line.c_str(), "reconnects: %d", &r->reconnects) == 1) return true;
    if (std::sscanf(line.c_str(), "commands sent: %lld", &a) == 1)
        return r->commands_sent = a, true;
    if (std::sscanf(line.c_str(), "datagrams received: %lld", &a) == 1)
        return r->datagrams_received = a, true;
    if (std::sscanf(line.c_str(), "reliable messages received: %lld", &a) == 1)
        return r->reliable_received = a, true;
    if (std::sscanf(line.c_str(), "frags seen: %lld", &a) == 1) return r->frags_seen = a, true;
    // All four numbers must be read. Otherwise missing, repeated and out_of_order keep their
    // default of -1, which differs from a count of zero.
    if (std::sscanf(line.c_str(),
                    "numbered lines: checked %lld, missing %lld, repeated %lld, out of order %lld",
                    &a, &b, &c, &d) == 4) {
        r->checked = a, r->missing = b, r->repeated = c, r->out_of_order = d;
        return true;
    }
    if (std::sscanf(line.c_str(), "moves in game: %lld, answered within 100 ms: %lld, later: %lld",
                    &a, &b, &c) == 3) {
        r->moves_in_game = a, r->answered_in_time = b, r->answered_late = c;
        return true;
    }
    if (std::sscanf(line.c_str(), "moves per second in game: %lf", &r->moves_per_second) == 1)
        return true;
    scenario_connection_t conn;
    if (std::sscanf(line.c_str(),
                    "connection %d.%d: numbered #%lld to #%lld, %lld received, %199[^\n]", &i, &n,
                    &a, &b, &c, end) == 6) {
        conn = {i, n, a, b, c, end};
    } else if (std::sscanf(line.c_str(), "connection %d.%d: no numbered lines, %199[^\n]", &i, &n,
                           end) == 3) {
        // Bounds of -1 mark a connection that got no numbered line, and Scenario_NumberedFaults
        // skips its gap check on that sign.
        conn = {i, n, -1, -1, 0, end};
    } else if (line.rfind("lost: ", 0) == 0) {
        r->lost.push_back(line.substr(6));
        return true;
    } else {
        return false;
    }
    r->connections.push_back(conn);
    return true;
}

std::string BotName(int bot)
{
    return "bot " + std::to_string(bot);
}

} // namespace

bots_report_t Scenario_ParseBotsReport(const std::string &output, int exit_code)
{
    bots_report_t report;
    report.exit_code = exit_code;
    report.output = output;
    std::istringstream lines(output);
    std::string line;
    // Lines that match no known form are passed over, so other output may be mixed with the
    // summary; fields whose line never came keep their defaults.
    while (std::getline(lines, line))
        ParseBotsLine(line, &report);
    return report;
}

std::string Scenario_NumberedFaults(const bots_report_t &report, int bots, int64_t said)
{
    std::ostringstream faults;
    for (int bot = 0; bot < bots; bot++) {
        std::vector<scenario_connection_t> mine;
        for (const scenario_connection_t &c : report.connections)
            if (c.bot == bot) mine.push_back(c);
        if (mine.empty()) {
            faults << BotName(bot) << ": no connection\n";
            continue;
        }
        // The report's order is not relied on: after sorting by connection number, back() is the
        // bot's latest connection.
        std::sort(mine.begin(), mine.end(),
                  [](const auto &a, const auto &b) { return a.number < b.number; });
        // The count must fill the range: #41 to #90 needs 90 - 41 + 1 = 50 lines, and 49 is
        // reported as a fault.
        for (const scenario_connection_t &c : mine)
            if (c.lowest >= 0 && c.received != c.highest - c.lowest + 1)
                faults << BotName(bot) << "." << c.number << ": " << c.received << " lines for #"
                       << c.lowest << " to #" << c.highest << "\n";
        // Only a bot with a single connection must start at #1. With several connections, lines
        // said between them may be absent, so just the ranges and the last line are checked.
        if (mine.size() == 1 && mine[0].lowest != 1)
            faults << BotName(bot) << ": first line #" << mine[0].lowest << "\n";
        if (mine.back().highest != said)
            faults << BotName(bot) << ": last line #" << mine.back().highest << " of #" << said
                   << "\n";
    }
    return faults.str();
}

proxy_report_t Scenario_ParseProxyReport(const std::string &output)
{
    proxy_report_t p;
    unsigned long long a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, failures = 0, k = 0;
    // The proxy prints other text before its summary, so parsing starts at the summary's first
    // words. Without them the result has zero counts and parsed is false.
    const size_t at = output.find("clients to server:");
    if (at == std::string::npos) return p;
    // parsed is true only when all ten numbers were read. After a partial match the numbers read
    // so far are still copied, so callers must look at parsed before using the counts.
    p.parsed =
        std::sscanf(
            output.c_str() + at,
            "clients to server: %llu received, %llu sent\n"
            "server to clients: %llu received, %llu sent\n"
            "dropped %llu, duplicated %llu, reordered %llu, delayed %llu, send failures %llu, "
            "clients %llu",
            &a, &b, &c, &d, &e, &f, &g, &h, &failures, &k) == 10;
    p.from_clients = a, p.to_server = b, p.from_server = c, p.to_clients = d;
    p.dropped = e, p.duplicated = f, p.reordered = g, p.delayed = h, p.clients = k;
    return p;
}

std::string BotScenario::StartServer()
{
    const std::string error = server_.Start();
    if (!error.empty()) return error;
    // After server.cfg: room for 32 players, and one level for the whole run
    // (a level change, with its new sign-on, is not what these scenarios measure).
    server_.process.Send("maxclients 32\nfraglimit 0\ntimelimit 0\n");
    // The short wait catches a server that ends during start-up or on these commands.
    return server_.process.RunningAfter(0.3) ? "" : "the server ended: " + ServerOutput();
}

std::string BotScenario::StartProxy(const std::vector<std::string> &odds)
{
    proxy_port_ = FreeLoopbackPort();
    std::vector<std::string> args = {"--listen", std::to_string(proxy_port_), "--server",
                                     server_.Address()};
    args.insert(args.end(), odds.begin(), odds.end());
    if (!proxy_.StartProgram(PROXY_PATH, args)) return "korvath-lossproxy did not start";
    proxy_started_ = true;
    // Waits up to 10 seconds for the proxy to announce that it relays, so that the bots' first
    // datagrams do not go to a port nobody reads.
    if (!proxy_.WaitFor("relaying port", 10)) return "korvath-lossproxy: " + proxy_.Output();
    return "";
}

std::string BotScenario::StartBots(int count, uint32_t seed, double run_seconds,
                                   const std::vector<std::string> &extra, double signon_seconds)
{
    const std::string target =
        "127.0.0.1:" + (proxy_started_ ? std::to_string(proxy_port_) : server_.port);
    std::vector<std::string> args = {target,
                                     "--keyfile",
                                     server_.base + "/keys.txt",
                                     "--basedir",
                                     server_.base,
                                     "--count",
                                     std::to_string(count),
                                     "--seconds",
                                     std::to_string(run_seconds),
                                     "--seed",
                                     std::to_string(seed)};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!bots_.StartProgram(BOTS_PATH, args)) return "korvath-bots did not start";
    const double until = Now() + signon_seconds;
    // Short waits alternate between the two processes, so the server's output is drained while the
    // bots sign on and an early end of either is noticed long before the deadline.
    while (Now() < until) {
        if (bots_.WaitFor("bots in the game after", 0.2)) return "";
        if (!server_.process.RunningAfter(0.05)) return "the server ended: " + ServerOutput();
        if (!bots_.RunningAfter(0.01)) break;
    }
    return "not every bot signed on in " + std::to_string(signon_seconds) + " s:\n" +
           bots_.Output();
}

bool BotScenario::SayNumberedLines(double seconds, int64_t *said)
{
    const double start = Now();
    *said = 0;
    // The fraction of `seconds` is cut off: 2.9 says two lines, and anything below 1 says none and
    // returns true with *said at 0.
    for (int64_t n = 1; n <= int64_t(seconds); n++) {
        server_.process.Send("say soak line #" + std::to_string(n) + "\n");
        *said = n;
        const double next = start + double(n);
        if (!server_.process.RunningAfter(std::max(0.0, next - Now()))) return false;
    }
    return true;
}

bots_report_t BotScenario::StopBots(double settle_seconds)
{
    // The wait gives the last lines time to reach the bots and drains the server's output
    // meanwhile.
    server_.process.RunningAfter(settle_seconds);
    bots_.Signal(SIGTERM);
    // The bots say goodbye (at most a couple of seconds); the server's output
    // is drained meanwhile so that it never waits on its console.
    const double until = Now() + 30;
    while (bots_.RunningAfter(0.1) && Now() < until)
        server_.process.RunningAfter(0.02);
    bots_.WaitExit(5);
    // The exit code is read only once the process has ended; bots still running after the waits
    // are reported as -1.
    return Scenario_ParseBotsReport(bots_.Output(), bots_.Exited() ? bots_.ExitCode() : -1);
}

proxy_report_t BotScenario::StopProxy()
{
    proxy_.Signal(SIGTERM);
    // The output is parsed after this wait so that the summary can be complete.
    proxy_.WaitExit(10);
    // Bots started after this connect to the server directly again.
    proxy_started_ = false;
    return Scenario_ParseProxyReport(proxy_.Output());
}

std::string BotScenario::ServerFaults()
{
    std::string faults;
    // This brief wait also collects output printed just before the call, so the search below sees
    // it.
    if (!server_.process.RunningAfter(0.1)) faults += "the server ended\n";
    for (const char *mark :
         {"AddressSanitizer", "runtime error", "LeakSanitizer", "ERROR: ", "SV_Error",
          // honest bots never move faster than time passes
          "is moving faster than time passes"}) {
        // Only the first occurrence of each mark is reported, with up to 400 characters from
        // there. One sanitizer report can appear twice, since it may contain both its own name and
        // "ERROR: ".
        const size_t at = ServerOutput().find(mark);
        if (at != std::string::npos) faults += ServerOutput().substr(at, 400) + "\n";
    }
    return faults;
}
