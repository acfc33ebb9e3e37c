// The pieces of a bot scenario over real sockets: the real server on the
// demo content with fresh key material, optionally korvath-lossproxy in
// front of it, and a korvath-bots process; the server's console says numbered
// lines while the bots play, and the bots' summary is read back at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/demo_server.h"
#include "support/server_process.h"

// One connection of one bot, as the bots' summary lists it.
struct scenario_connection_t {
    int bot = 0;
    int number = 0;
    int64_t lowest = -1; // -1: no numbered line came
    int64_t highest = -1;
    int64_t received = 0;
    std::string end;
};

// The figures korvath-bots prints at the end of its run.
struct bots_report_t {
    int exit_code = -1;
    int bots = 0, signed_on = 0, in_game_at_end = 0, drops = -1, reconnects = 0;
    int64_t commands_sent = 0, datagrams_received = 0, reliable_received = 0, frags_seen = 0;
    int64_t checked = 0, missing = -1, repeated = -1, out_of_order = -1;
    int64_t moves_in_game = 0, answered_in_time = 0, answered_late = 0;
    double moves_per_second = 0;
    std::vector<scenario_connection_t> connections;
    std::vector<std::string> lost;
    std::string output;
};

bots_report_t Scenario_ParseBotsReport(const std::string &output, int exit_code);

// The faults of the numbered-line check for lines 1..said: per bot, a bot
// with one connection has every line; otherwise each connection is without
// gaps (the lines said while the bot was away by its own choice are not
// expected) and the last one reaches the last line. Empty when all is well.
std::string Scenario_NumberedFaults(const bots_report_t &report, int bots, int64_t said);

// The proxy's counts, from its summary.
struct proxy_report_t {
    uint64_t from_clients = 0, to_server = 0, from_server = 0, to_clients = 0;
    uint64_t dropped = 0, duplicated = 0, reordered = 0, delayed = 0, clients = 0;
    bool parsed = false;
};

proxy_report_t Scenario_ParseProxyReport(const std::string &output);

class BotScenario
{
  public:
    // The server, with room for 32 players and no frag or time limit. Empty when it is up.
    std::string StartServer();
    // korvath-lossproxy in front of the server. Empty when it relays.
    std::string StartProxy(const std::vector<std::string> &odds);
    // korvath-bots against the proxy when there is one, else the server, for
    // run_seconds at most (StopBots ends them sooner), with the extra options
    // (the planned reconnects). Empty when every bot is in the game within
    // signon_seconds.
    std::string StartBots(int count, uint32_t seed, double run_seconds,
                          const std::vector<std::string> &extra, double signon_seconds);
    // Says "soak line #N" on the server console once a second for `seconds`,
    // N running from 1, keeping the server's output drained; false when the
    // server has ended. *said receives the last number said.
    bool SayNumberedLines(double seconds, int64_t *said);
    // Lets the last lines arrive, then ends the bots as an operator does
    // (SIGTERM) and reads their summary.
    bots_report_t StopBots(double settle_seconds);
    proxy_report_t StopProxy();

    // What the server printed that shows a fault: a sanitizer report, a
    // fatal error, or an end of the process. Empty when there is none.
    std::string ServerFaults();
    const std::string &ServerOutput() const { return server_.process.Output(); }
    uint16_t ServerPort() const { return uint16_t(std::stoi(server_.port)); }
    pid_t ServerPid() const { return server_.process.Pid(); }

  private:
    DemoServer server_;
    ServerProcess proxy_, bots_;
    bool proxy_started_ = false;
    uint16_t proxy_port_ = 0;
};
