// Network load on loopback: the real korvath-server on the demo content
// against a plain UDP echo server measured in the same run.
//
//   out-of-band load  answered "status" and "ping" requests per second from one
//                     sender keeping a window of requests in flight; the same
//                     generator and the same request bytes against the echo
//   processor time    user + system time of each process (from /proc/PID/stat)
//                     per datagram it received in the measured interval
//   client load       korvath-bots --count 32 (one process, 32 players)
//                     signed on and sending movement commands at 77 a second
//                     each, through a counting relay; the server's processor
//                     time per datagram against the echo's for the same
//                     datagrams sent again at the times the relay forwarded
//                     them, and against the echo's for 32 senders that send
//                     datagrams of the mean size in one burst 77 times a second
//   idle              the server's resident memory and its processor use with
//                     no client, as a share of one core
//
// Both servers are child processes on free ports; the program ends on its own.
// Options: --seconds=S per load round (default 2), --rounds=N (default 3),
// --idle=S idle interval (default 10), --clients=S client load interval
// (default 30; 0 leaves it out), --server=PATH another server build to
// measure (default: the one built with this program).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_processes.h"

namespace
{

constexpr int WINDOW = 16;

pid_t StartEchoServer(uint16_t *port)
{
    int fd = LoopbackSocket(port);
    pid_t pid = fork();
    if (pid == 0) {
        char buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ssize_t got = recvfrom(fd, buffer, sizeof(buffer), 0,
                                   reinterpret_cast<sockaddr *>(&from), &length);
            if (got >= 0)
                sendto(fd, buffer, size_t(got), 0, reinterpret_cast<sockaddr *>(&from), length);
        }
    }
    close(fd);
    return pid;
}

struct Target {
    const char *name;
    pid_t pid;
    int fd; // connected to the target
};

int ConnectedSocket(uint16_t port)
{
    uint16_t own;
    int fd = LoopbackSocket(&own);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    return fd;
}

std::string Request(const char *text)
{
    return std::string(4, '\xff') + text;
}

bool Answered(int fd, const std::string &request, double seconds)
{
    double end = Now() + seconds;
    while (Now() < end) {
        send(fd, request.data(), request.size(), 0);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[2048];
            if (recv(fd, buffer, sizeof(buffer), 0) > 0) return true;
        }
    }
    return false;
}

void Drain(int fd)
{
    char buffer[2048];
    while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
}

// How often the process has gone to sleep waiting for something.
long Sleeps(pid_t pid)
{
    return StatusNumber(pid, "voluntary_ctxt_switches:");
}

struct LoadResult {
    double answers_per_second;
    double cpu_us_per_datagram;
    long lost;
};

// One sender keeps WINDOW requests in flight: every answer sends the next
// request; a window that stays silent for 200 ms is sent again (counted lost).
LoadResult RunLoad(const Target &target, const std::string &request, double seconds)
{
    Drain(target.fd);
    long sent = 0, answered = 0, lost = 0;
    double cpu_start = ProcessSeconds(target.pid);
    double start = Now(), end = start + seconds;
    for (int i = 0; i < WINDOW; i++, sent++)
        send(target.fd, request.data(), request.size(), 0);
    char buffer[2048];
    while (Now() < end) {
        pollfd p{target.fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            lost += WINDOW;
            for (int i = 0; i < WINDOW; i++, sent++)
                send(target.fd, request.data(), request.size(), 0);
            continue;
        }
        while (recv(target.fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
            answered++;
            send(target.fd, request.data(), request.size(), 0);
            sent++;
        }
    }
    double elapsed = Now() - start;
    // Let the last window arrive so its processing is counted with it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double cpu = ProcessSeconds(target.pid) - cpu_start;
    Drain(target.fd);
    return {double(answered) / elapsed, cpu * 1e6 / double(sent), lost};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void CompareLoads(const Target &server, const Target &echo, const char *word, double seconds,
                  int rounds)
{
    std::string request = Request(word);
    std::vector<double> rate_ratio, cpu_ratio, server_rate, echo_rate, server_cpu, echo_cpu;
    for (int round = 0; round < rounds; round++) {
        // Alternate which side goes first so drifts of the machine hit both.
        LoadResult s{}, e{};
        if (round % 2 == 0) {
            s = RunLoad(server, request, seconds);
            e = RunLoad(echo, request, seconds);
        } else {
            e = RunLoad(echo, request, seconds);
            s = RunLoad(server, request, seconds);
        }
        printf("  %-6s round %d: korvath %9.0f answers/s %7.2f us/datagram (lost %ld) | echo %9.0f "
               "answers/s %7.2f "
               "us/datagram (lost %ld)\n",
               word, round + 1, s.answers_per_second, s.cpu_us_per_datagram, s.lost,
               e.answers_per_second, e.cpu_us_per_datagram, e.lost);
        server_rate.push_back(s.answers_per_second);
        echo_rate.push_back(e.answers_per_second);
        server_cpu.push_back(s.cpu_us_per_datagram);
        echo_cpu.push_back(e.cpu_us_per_datagram);
        rate_ratio.push_back(s.answers_per_second / e.answers_per_second);
        cpu_ratio.push_back(s.cpu_us_per_datagram / e.cpu_us_per_datagram);
    }
    printf("%-6s median: korvath %.0f answers/s, echo %.0f answers/s, korvath/echo rate %.3f; "
           "processor time korvath %.2f us, echo %.2f us per datagram, korvath/echo %.2f\n",
           word, Median(server_rate), Median(echo_rate), Median(rate_ratio), Median(server_cpu),
           Median(echo_cpu), Median(cpu_ratio));
}

constexpr int BOTS = 32;
constexpr int SLICES = 3;

// Forwards the clients' datagrams to the server, one socket of its own per
// client address (opened when the address first sends: a bot that reconnects
// comes from a new socket and gets a new one), and counts them; the server's
// answers go back to their clients. While `recording` is set it logs when it
// forwarded each datagram, from which of its sockets and how long it was.
struct Forwarded {
    double at;
    int socket;
    int size;
};

struct Relay {
    static constexpr int SLOTS = 64;
    int front = -1;
    uint16_t front_port = 0;
    uint16_t server_port = 0;
    int back[SLOTS];
    sockaddr_in client[SLOTS];
    int used = 0;
    std::atomic<long> to_server{0}, bytes{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> recording{false};
    std::mutex log_mutex;
    std::vector<Forwarded> log;

    void Run()
    {
        char buffer[2048];
        while (!stop) {
            pollfd watched[SLOTS + 1];
            watched[0] = {front, POLLIN, 0};
            for (int i = 0; i < used; i++)
                watched[i + 1] = {back[i], POLLIN, 0};
            if (poll(watched, nfds_t(used + 1), 50) <= 0) continue;
            if (watched[0].revents & POLLIN) FromClient(buffer, sizeof(buffer));
            for (int i = 0; i < used; i++) {
                if (!(watched[i + 1].revents & POLLIN)) continue;
                ssize_t got = recv(back[i], buffer, sizeof(buffer), MSG_DONTWAIT);
                if (got >= 0)
                    sendto(front, buffer, size_t(got), 0, reinterpret_cast<sockaddr *>(&client[i]),
                           sizeof(client[i]));
            }
        }
    }
    void FromClient(char *buffer, size_t size)
    {
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        ssize_t got = recvfrom(front, buffer, size, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr *>(&from), &length);
        if (got < 0) return;
        int i = 0;
        while (i < used && (client[i].sin_port != from.sin_port ||
                            client[i].sin_addr.s_addr != from.sin_addr.s_addr))
            i++;
        if (i == used) {
            if (used == SLOTS) return;
            back[used] = ConnectedSocket(server_port);
            client[used++] = from;
        }
        send(back[i], buffer, size_t(got), 0);
        if (recording) {
            std::lock_guard<std::mutex> hold(log_mutex);
            log.push_back({Now(), i, int(got)});
        }
        to_server++;
        bytes += got;
    }
};

int SignedOnPlayers(const Target &server)
{
    std::string request = Request("status");
    send(server.fd, request.data(), request.size(), 0);
    pollfd p{server.fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) return 0;
    char buffer[4096];
    ssize_t got = recv(server.fd, buffer, sizeof(buffer) - 1, 0);
    if (got <= 0) return 0;
    buffer[got] = 0;
    // One line per player after the serverinfo line.
    int lines = 0;
    for (const char *c = buffer; *c; c++)
        lines += *c == '\n';
    return lines > 0 ? lines - 1 : 0;
}

// The echo under the server's own load: each datagram the relay forwarded is
// sent again at the same offset from the start, from a socket of its own per
// relay socket, with the same length. Between sends the replayer sleeps until
// the next one is due or an answer comes, as the relay does, so the echo's
// arrivals and the wake-ups its answers cause are the server's.
// `late` is the mean time by which a send missed its offset; `sockets` is how
// many the replay sent from.
long ReplayedSenders(const Target &echo, const std::vector<Forwarded> &log, double *late,
                     int *sockets)
{
    *late = 0;
    *sockets = 0;
    if (log.empty()) return 0;
    sockaddr_in to{};
    socklen_t length = sizeof(to);
    getpeername(echo.fd, reinterpret_cast<sockaddr *>(&to), &length);
    for (const Forwarded &f : log)
        *sockets = std::max(*sockets, f.socket + 1);
    std::vector<pollfd> fds(static_cast<size_t>(*sockets));
    for (pollfd &p : fds)
        p = {ConnectedSocket(ntohs(to.sin_port)), POLLIN, 0};
    std::string datagram(2048, 'x');
    char buffer[2048];
    auto read_answers = [&] {
        for (pollfd &p : fds)
            if (p.revents & POLLIN)
                while (recv(p.fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
                }
    };
    // The waits end as close to the offsets as the kernel allows: the default
    // slack of 50 us would bunch datagrams that came apart.
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    const double first = log.front().at, start = Now();
    for (const Forwarded &f : log) {
        const double due = start + (f.at - first);
        for (double left; (left = due - Now()) > 0;) {
            timespec wait{time_t(left), long((left - std::floor(left)) * 1e9)};
            if (ppoll(fds.data(), nfds_t(fds.size()), &wait, nullptr) > 0) read_answers();
        }
        *late += (Now() - due) / double(log.size());
        send(fds[size_t(f.socket)].fd, datagram.data(), size_t(std::min(f.size, 2048)), 0);
    }
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    timespec settle{0, 50 * 1000 * 1000};
    while (ppoll(fds.data(), nfds_t(fds.size()), &settle, nullptr) > 0)
        read_answers();
    for (pollfd &p : fds)
        close(p.fd);
    return long(log.size());
}

// 32 senders at 77 datagrams a second each, `size` bytes, to the echo, all 32
// in one burst each time, the answers read by a loop that never sleeps.
long PacedSenders(const Target &echo, size_t size, double seconds)
{
    constexpr int SENDERS = 32;
    int fds[SENDERS];
    uint16_t port;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(to);
    getpeername(echo.fd, reinterpret_cast<sockaddr *>(&to), &length);
    for (int &fd : fds)
        fd = LoopbackSocket(&port);
    std::string datagram(size, 'x');
    char buffer[2048];
    long sent = 0;
    double start = Now(), next = start;
    while (Now() < start + seconds) {
        for (int fd : fds) {
            sendto(fd, datagram.data(), size, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
            sent++;
        }
        next += 1.0 / 77;
        while (Now() < next)
            for (int fd : fds)
                while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
                }
    }
    for (int fd : fds)
        close(fd);
    return sent;
}

// Starts korvath-bots with the demo level as its working directory (where the
// bots find the map); its summary goes to `summary` (a file), the rest is discarded.
pid_t StartBots(const std::string &address, const std::string &base, double seconds,
                const std::string &summary)
{
    std::string keys = base + "/keys.txt", play = std::to_string(int(seconds)), seed = "7";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(base.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        int out = open(summary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(null, 2);
        execl(KORVATH_BOTS_PATH, KORVATH_BOTS_PATH, address.c_str(), "--keyfile", keys.c_str(),
              "--count", "32", "--seconds", play.c_str(), "--seed", seed.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void ClientLoad(const Target &server, const Target &echo, uint16_t server_port,
                const std::string &base, double seconds)
{
    Relay relay;
    relay.front = LoopbackSocket(&relay.front_port);
    relay.server_port = server_port;
    std::thread relay_thread([&relay] { relay.Run(); });

    std::string address = "127.0.0.1:" + std::to_string(relay.front_port);
    std::string summary = base + "/bots-summary.txt";
    // The bots end on their own a little after the measured interval, so that
    // their summary (commands sent, sign-ons, drops) is printed.
    constexpr double SIGNON_ALLOWANCE = 6, SETTLE = 3;
    // Each slice of the measured time is followed by as long again for each of the echo's two
    // loads.
    pid_t bots = StartBots(address, base, SIGNON_ALLOWANCE + SETTLE + 3 * seconds + 2, summary);
    int players = 0;
    double signon_start = Now(), give_up = signon_start + SIGNON_ALLOWANCE;
    while ((players = SignedOnPlayers(server)) < BOTS && Now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double signon_seconds = Now() - signon_start;
    // The status reply lists players from their connect on; on loopback the
    // rest of the sign-on takes a fraction of a second.
    std::this_thread::sleep_for(std::chrono::duration<double>(SETTLE));

    // The measured time comes in slices: the server for a slice, then the echo
    // with the slice's datagrams again, then the echo with the burst senders
    // for as long. A drift of the shared machine then mostly hits a server
    // slice and its references alike; the ratios are the slices' medians.
    // The bots keep playing while the echo is measured.
    double slice = seconds / SLICES;
    long datagrams = 0, bytes = 0, sleeps = 0, rss = 0;
    double cpu = 0, elapsed = 0;
    std::vector<double> server_us, replay_us, burst_us, replay_ratio, burst_ratio;
    for (int k = 0; k < SLICES; k++) {
        long slice_datagrams = relay.to_server, slice_bytes = relay.bytes;
        relay.recording = true;
        long slice_sleeps = Sleeps(server.pid);
        double slice_cpu = ProcessSeconds(server.pid), start = Now();
        std::this_thread::sleep_for(std::chrono::duration<double>(slice));
        double slice_elapsed = Now() - start;
        slice_cpu = ProcessSeconds(server.pid) - slice_cpu;
        slice_sleeps = Sleeps(server.pid) - slice_sleeps;
        relay.recording = false;
        slice_datagrams = relay.to_server - slice_datagrams;
        slice_bytes = relay.bytes - slice_bytes;
        rss = std::max(rss, ResidentKilobytes(server.pid));
        datagrams += slice_datagrams;
        bytes += slice_bytes;
        sleeps += slice_sleeps;
        cpu += slice_cpu;
        elapsed += slice_elapsed;
        size_t size = slice_datagrams > 0 ? size_t(slice_bytes / slice_datagrams) : 40;

        std::vector<Forwarded> log;
        {
            std::lock_guard<std::mutex> hold(relay.log_mutex);
            log.swap(relay.log);
        }
        long replay_sleeps = Sleeps(echo.pid);
        double replay_cpu = ProcessSeconds(echo.pid);
        double late = 0;
        int replay_sockets = 0;
        long replayed = ReplayedSenders(echo, log, &late, &replay_sockets);
        replay_cpu = ProcessSeconds(echo.pid) - replay_cpu;
        replay_sleeps = Sleeps(echo.pid) - replay_sleeps;

        long burst_sleeps = Sleeps(echo.pid);
        double burst_cpu = ProcessSeconds(echo.pid);
        long bursts = PacedSenders(echo, size, slice);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        burst_cpu = ProcessSeconds(echo.pid) - burst_cpu;
        burst_sleeps = Sleeps(echo.pid) - burst_sleeps;
        Drain(echo.fd);

        if (slice_datagrams <= 0 || replayed <= 0 || replay_cpu <= 0 || burst_cpu <= 0) {
            printf("clients: slice %d: no datagram reached the server, or an echo used no "
                   "measurable time\n",
                   k + 1);
            continue;
        }
        const double s_us = slice_cpu * 1e6 / double(slice_datagrams);
        const double r_us = replay_cpu * 1e6 / double(replayed),
                     b_us = burst_cpu * 1e6 / double(bursts);
        server_us.push_back(s_us);
        replay_us.push_back(r_us);
        burst_us.push_back(b_us);
        replay_ratio.push_back(s_us / r_us);
        burst_ratio.push_back(s_us / b_us);
        printf("clients: slice %d (%.0f s): korvath %.2f us per datagram, %.2f sleeps per datagram "
               "| echo, the same "
               "%ld datagrams from %d sockets at their times (%.0f us late on average): %.2f us, "
               "%.2f sleeps, "
               "korvath/echo %.2f | echo, 32 senders of %zu bytes in one burst 77 times a second: "
               "%.2f us, %.2f "
               "sleeps, korvath/echo %.2f\n",
               k + 1, slice_elapsed, s_us, double(slice_sleeps) / double(slice_datagrams), replayed,
               replay_sockets, late * 1e6, r_us, double(replay_sleeps) / double(replayed),
               replay_ratio.back(), size, b_us, double(burst_sleeps) / double(bursts),
               burst_ratio.back());
    }
    int players_after = SignedOnPlayers(server);
    size_t size = datagrams > 0 ? size_t(bytes / datagrams) : 0;
    printf("clients: korvath-bots --count 32: %d of 32 listed in %.1f s (%d at the end); over %.1f "
           "s the "
           "server received %.0f datagrams/s (%.1f per bot, mean %zu bytes) and used %.2f%% of one "
           "core: %.2f us "
           "per datagram, %.2f sleeps per datagram; VmRSS %ld kB\n",
           players, signon_seconds, players_after, elapsed, double(datagrams) / elapsed,
           double(datagrams) / elapsed / BOTS, size, cpu / elapsed * 100,
           cpu * 1e6 / double(datagrams > 0 ? datagrams : 1),
           double(sleeps) / double(datagrams > 0 ? datagrams : 1), rss);
    if (!replay_ratio.empty()) {
        printf("clients: medians of %zu slices: korvath %.2f us per datagram; echo with the same "
               "datagrams %.2f us, "
               "korvath/echo %.2f; echo with burst senders %.2f us, korvath/echo %.2f\n",
               replay_ratio.size(), Median(server_us), Median(replay_us), Median(replay_ratio),
               Median(burst_us), Median(burst_ratio));
    }

    waitpid(bots, nullptr, 0);
    if (FILE *file = fopen(summary.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof(line), file))
            printf("clients: bots: %s", line);
        fclose(file);
    }
    relay.stop = true;
    relay_thread.join();
    close(relay.front);
    for (int i = 0; i < relay.used; i++)
        close(relay.back[i]);
}

// A base directory of its own: the demo content and fresh key material.
} // namespace

int main(int argc, char **argv)
{
    double seconds = Option(argc, argv, "--seconds", 2);
    int rounds = int(Option(argc, argv, "--rounds", 3));
    double idle_seconds = Option(argc, argv, "--idle", 10);
    double client_seconds = Option(argc, argv, "--clients", 30);
    const char *program = OptionText(argc, argv, "--server", KORVATH_SERVER_PATH);
    signal(SIGPIPE, SIG_IGN);

    uint16_t echo_port;
    pid_t echo_pid = StartEchoServer(&echo_port);
    uint16_t server_port = FreePort();
    int console = -1;
    std::string base = MakeBaseDirectory(KORVATH_DEMO_DIR, KORVATH_KEYGEN_PATH);
    // The request-rate rounds measure the reader and the replies, not the
    // request budgets: the budgets of ping and status are switched off.
    pid_t server_pid = StartServerProcess(
        program, base, server_port,
        {"+sv_budget_ping", "0", "+sv_budget_status", "0", "+sv_budget_status_global", "0"},
        &console);

    Target echo{"echo", echo_pid, ConnectedSocket(echo_port)};
    Target server{"korvath", server_pid, ConnectedSocket(server_port)};
    if (!Answered(server.fd, Request("ping"), 30) || !Answered(echo.fd, Request("ping"), 5)) {
        fprintf(stderr, "bench_network: the servers did not answer (%s, %s)\n", program,
                KORVATH_DEMO_DIR);
        Stop(server_pid);
        Stop(echo_pid);
        std::filesystem::remove_all(base);
        return 1;
    }

    printf("bench_network: %s on port %u (request budgets of ping and status switched off), "
           "echo on port %u; window %d, %.1f s per round, %d rounds, %ld processors online\n",
           program, unsigned(server_port), unsigned(echo_port), WINDOW, seconds, rounds,
           sysconf(_SC_NPROCESSORS_ONLN));
    CompareLoads(server, echo, "status", seconds, rounds);
    CompareLoads(server, echo, "ping", seconds, rounds);

    // Idle: no client and no request; the console pipe stays open.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu_start = ProcessSeconds(server_pid), echo_start = ProcessSeconds(echo_pid);
    double start = Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    double elapsed = Now() - start;
    double idle_share = (ProcessSeconds(server_pid) - cpu_start) / elapsed;
    double echo_share = (ProcessSeconds(echo_pid) - echo_start) / elapsed;
    printf("idle over %.1f s: korvath %.2f%% of one core (echo %.2f%%), korvath VmRSS %ld kB\n",
           elapsed, idle_share * 100, echo_share * 100, ResidentKilobytes(server_pid));

    if (client_seconds > 0) {
        const char slots[] = "maxclients 32\n";
        if (write(console, slots, sizeof(slots) - 1) < 0) perror("bench_network: console");
        ClientLoad(server, echo, server_port, base, client_seconds);
    }

    close(console);
    Stop(server_pid);
    Stop(echo_pid);
    std::filesystem::remove_all(base);
    return 0;
}
