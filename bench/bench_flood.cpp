// Floods of out-of-band requests against the real korvath-server on loopback,
// the budgets at their defaults, while 32 korvath-bots play:
//
//   set rate        four korvath-flood processes, each from 8 source ports and
//                   2,500 loopback addresses of its own, sending status, ping,
//                   getchallenge, connect without a challenge and rcon with a
//                   wrong password in turn, 400,000 a second in all
//   fastest         the same four senders as fast as they can
//   challenge flood one korvath-flood sending getchallenge from 10,000
//                   addresses as fast as it can for 14 s; korvath-client joins
//                   five times, 2 s apart, timed from its start to "Connected to"
//
// For each flood with bots: the share of the bots' moves answered within
// 100 ms and their drops (korvath-bots' summary; the bots are stopped when the
// flood ends, so their run is the flood and their sign-on), the rate the
// senders reached, reply bytes per request byte, the server's processor time as
// a share of one core and its VmRSS before and after. Options: --seconds=S per
// flood (default 20), --rate=N (default 400000), --server=PATH. The last
// scenario is the reference: the set rate with every budget switched off.
#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"

namespace
{

struct flood_figures_t {
    double seconds = 0;
    long long sent = 0, request_bytes = 0, replies = 0, reply_bytes = 0;
    double cpu_share = 0;
    long rss_before = 0, rss_after = 0;
};

// Runs a program with its output in a file (or discarded) and standard input
// closed; its process id.
pid_t Spawn(const std::vector<std::string> &args, const std::string &out_path)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        int out =
            out_path.empty() ? null : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string ReadFile(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "r");
    if (!file) return "";
    std::string text;
    char piece[4096];
    for (size_t got; (got = fread(piece, 1, sizeof(piece), file)) > 0;)
        text.append(piece, got);
    fclose(file);
    return text;
}

long long Figure(const std::string &text, const char *label)
{
    const char *at = strstr(text.c_str(), label);
    return at ? atoll(at + strlen(label)) : -1;
}

// Every request budget switched off: the reference, the server as it was
// without them.
const std::vector<std::string> BUDGETS_OFF = {"+sv_budget_ping",
                                              "0",
                                              "+sv_budget_status",
                                              "0",
                                              "+sv_budget_log",
                                              "0",
                                              "+sv_budget_challenge",
                                              "0",
                                              "+sv_budget_connect",
                                              "0",
                                              "+sv_budget_rcon",
                                              "0",
                                              "+sv_budget_challenge_global",
                                              "0",
                                              "+sv_budget_status_global",
                                              "0",
                                              "+sv_budget_lines",
                                              "0"};

pid_t StartServer(const char *program, const std::string &base, uint16_t port, int *console,
                  const std::vector<std::string> &extra)
{
    pid_t pid = StartServerProcess(program, base, port, extra, console);
    const char settings[] = "maxclients 32\nfraglimit 0\ntimelimit 0\n";
    if (write(*console, settings, sizeof(settings) - 1) < 0) perror("bench_flood: console");
    return pid;
}

// Players listed by "status" (one line each after the serverinfo line); -1
// without an answer.
int Players(uint16_t port)
{
    uint16_t own;
    int fd = LoopbackSocket(&own);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    const std::string request = "\xff\xff\xff\xffstatus";
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    pollfd p{fd, POLLIN, 0};
    int lines = 0;
    char buffer[8192];
    ssize_t got = poll(&p, 1, 500) > 0 ? recv(fd, buffer, sizeof(buffer) - 1, 0) : 0;
    close(fd);
    if (got <= 0) return -1;
    for (ssize_t i = 0; i < got; i++)
        lines += buffer[i] == '\n';
    return lines > 0 ? lines - 1 : 0;
}

flood_figures_t Flood(pid_t server, uint16_t port, double seconds, double rate, int senders,
                      int addresses_each, const char *kinds, const std::string &dir)
{
    flood_figures_t f;
    f.rss_before = ResidentKilobytes(server);
    double cpu = ProcessSeconds(server), start = Now();
    std::vector<pid_t> pids;
    for (int i = 0; i < senders; i++)
        pids.push_back(
            Spawn({KORVATH_FLOOD_PATH, "--port", std::to_string(port), "--seconds",
                   std::to_string(seconds), "--rate", std::to_string(rate / senders), "--addresses",
                   std::to_string(addresses_each), "--first", std::to_string(i * addresses_each),
                   "--sockets", "8", "--kinds", kinds},
                  dir + "/flood" + std::to_string(i) + ".txt"));
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    f.seconds = Now() - start;
    f.cpu_share = (ProcessSeconds(server) - cpu) / f.seconds;
    f.rss_after = ResidentKilobytes(server);
    for (int i = 0; i < senders; i++) {
        std::string out = ReadFile(dir + "/flood" + std::to_string(i) + ".txt");
        f.sent += Figure(out, "sent: ");
        f.request_bytes += Figure(out, "request bytes: ");
        f.replies += Figure(out, "replies: ");
        f.reply_bytes += Figure(out, "reply bytes: ");
    }
    return f;
}

void PrintFlood(const char *name, const flood_figures_t &f)
{
    printf("%s: %lld requests in %.1f s (%.0f a second), %lld replies, reply bytes per request "
           "byte %.3f; server %.1f%% of one core, VmRSS %ld kB before, %ld kB after\n",
           name, f.sent, f.seconds, double(f.sent) / f.seconds, f.replies,
           f.request_bytes ? double(f.reply_bytes) / double(f.request_bytes) : 0.0,
           100 * f.cpu_share, f.rss_before, f.rss_after);
}

// 32 bots sign on; the flood runs; the bots are stopped and their summary read.
void FloodWithBots(const char *name, pid_t server, uint16_t port, const std::string &base,
                   double seconds, double rate)
{
    const std::string summary = base + "/bots-" + name + ".txt";
    pid_t bots = Spawn({KORVATH_BOTS_PATH, "127.0.0.1:" + std::to_string(port), "--keyfile",
                        base + "/keys.txt", "--basedir", base, "--count", "32", "--seconds",
                        std::to_string(seconds + 120), "--seed", "7", "--reconnect-chance", "0"},
                       summary);
    double until = Now() + 60;
    while (Players(port) < 32 && Now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    flood_figures_t f =
        Flood(server, port, seconds, rate, 4, 2500, "status,ping,getchallenge,connect,rcon", base);
    kill(bots, SIGTERM);
    waitpid(bots, nullptr, 0);
    const std::string report = ReadFile(summary);
    long long moves = Figure(report, "moves in game: ");
    long long in_time = Figure(report, "answered within 100 ms: ");
    PrintFlood(name, f);
    printf("%s: bots signed on %lld, in game at the end %lld, drops %lld; moves %lld, answered "
           "within 100 ms %lld (%.2f%%)\n",
           name, Figure(report, "signed on: "), Figure(report, "in game at the end: "),
           Figure(report, "drops: "), moves, in_time,
           moves > 0 ? 100.0 * double(in_time) / double(moves) : 0.0);
}

// korvath-client's join, from its start to "Connected to"; -1 when it did not
// connect within five seconds.
double TimedJoin(uint16_t port, const std::string &base)
{
    int out[2];
    if (pipe(out) != 0) return -1;
    double start = Now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        close(out[0]);
        execl(KORVATH_CLIENT_PATH, KORVATH_CLIENT_PATH, "connect",
              ("127.0.0.1:" + std::to_string(port)).c_str(), "--keyfile",
              (base + "/keys.txt").c_str(), "--basedir", base.c_str(), "--seconds", "0.2",
              "--timeout", "0.5", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    double took = -1;
    while (Now() - start < 5) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char piece[512];
        ssize_t got = read(out[0], piece, sizeof(piece));
        if (got <= 0) break;
        text.append(piece, size_t(got));
        if (text.find("Connected to") != std::string::npos) {
            took = Now() - start;
            break;
        }
    }
    close(out[0]);
    Stop(pid);
    return took;
}

void ChallengeFlood(pid_t server, uint16_t port, const std::string &base, double seconds)
{
    pid_t flood = Spawn({KORVATH_FLOOD_PATH, "--port", std::to_string(port), "--seconds",
                         std::to_string(seconds), "--addresses", "10000", "--sockets", "4",
                         "--kinds", "getchallenge"},
                        base + "/challenge-flood.txt");
    double cpu = ProcessSeconds(server), start = Now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    printf("challenge flood: joins");
    int failed = 0;
    for (int i = 0; i < 5; i++) {
        double took = TimedJoin(port, base);
        failed += took < 0;
        printf(" %.3f s", took);
        // One address counts as quiet for a few challenges, then one every 2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    waitpid(flood, nullptr, 0);
    double elapsed = Now() - start;
    const std::string out = ReadFile(base + "/challenge-flood.txt");
    printf(" (%d failed); %lld getchallenge requests from 10,000 addresses (%.0f a second), "
           "%lld answered; server %.1f%% of one core\n",
           failed, Figure(out, "sent: "), double(Figure(out, "sent: ")) / elapsed,
           Figure(out, "replies: "), 100 * (ProcessSeconds(server) - cpu) / elapsed);
}

} // namespace

namespace
{

struct server_t {
    std::string base;
    uint16_t port = 0;
    pid_t pid = -1;
    int console = -1;
};

// A server of its own for each scenario, so that one scenario's players and
// addresses are not in the next one's tables.
server_t Start(const char *program, const std::vector<std::string> &extra = {})
{
    server_t server;
    server.base = MakeBaseDirectory(KORVATH_DEMO_DIR, KORVATH_KEYGEN_PATH);
    server.port = FreePort();
    server.pid = StartServer(program, server.base, server.port, &server.console, extra);
    double until = Now() + 30;
    while (Players(server.port) < 0 && Now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return server;
}

void Finish(const server_t &server)
{
    close(server.console);
    Stop(server.pid);
    std::filesystem::remove_all(server.base);
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = Option(argc, argv, "--seconds", 20);
    double rate = Option(argc, argv, "--rate", 400000);
    const char *program = OptionText(argc, argv, "--server", KORVATH_SERVER_PATH);
    signal(SIGPIPE, SIG_IGN);
    printf("bench_flood: %s, budgets at their defaults, %.0f s per flood, %ld processors online\n",
           program, seconds, sysconf(_SC_NPROCESSORS_ONLN));

    server_t server = Start(program);
    ChallengeFlood(server.pid, server.port, server.base, 14);
    Finish(server);
    server = Start(program);
    FloodWithBots("set rate", server.pid, server.port, server.base, seconds, rate);
    Finish(server);
    server = Start(program);
    FloodWithBots("fastest", server.pid, server.port, server.base, seconds, 0);
    Finish(server);
    // The reference in the same run: the set rate against the server with
    // every budget switched off.
    server = Start(program, BUDGETS_OFF);
    FloodWithBots("set rate, budgets off", server.pid, server.port, server.base, seconds, rate);
    Finish(server);
    return 0;
}
