// The master server at scale on loopback, against a UDP echo measured in
// the same run.
//
//   servers       10,000 simulated servers, each a socket of its own on an
//                 address of 127.0.0.0/8, send a heartbeat and answer the
//                 master's status probe; the time until all are listed
//   list load     5,000 list requests a second for --seconds (default 5)
//                 from 64 sockets on addresses of their own, while the servers
//                 keep beating (each once in 300 s); the master's processor
//                 time (user + system, /proc/PID/stat) per request and its
//                 resident memory; every reply's datagrams are counted
//   references    the same requests at the same pace to two echo processes:
//                 one sends each request back, the other answers each with
//                 as many datagrams of the list's sizes (sendmmsg, as the
//                 master sends), so the master's cost above the bare sending
//                 of its bytes shows
//   browser       korvath-client list against a master listing 200 simulated
//                 servers that answer "status": median wall time of 5 runs
//
// The master runs with --budget 1000000: the budget is still checked for
// every request, but 64 sockets asking 5,000 times a second would be far
// over the default.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_processes.h"
#include "master_protocol.h"

namespace
{

constexpr int SERVERS = 10000;
constexpr int BROWSED_SERVERS = 200;
constexpr int REQUESTERS = 64;
constexpr int REQUESTS_PER_SECOND = 5000;
constexpr double TICK = 0.01; // the load is sent in slices of this many seconds
const char LIST_REQUEST[] = {'c', '\n', 0};
const char STATUS_REPLY[] = "\xff\xff\xff\xffn\\maxclients\\8\\map\\start\\hostname\\simulated\n";

sockaddr_in Loopback(uint32_t host_order_ip, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host_order_ip);
    address.sin_port = htons(port);
    return address;
}

int BoundSocket(sockaddr_in address, int buffer = 0)
{
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
    }
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        perror("bench_master: bind");
        exit(1);
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

pid_t StartMaster(const char *program, uint16_t port)
{
    std::string port_text = std::to_string(port);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(program, program, "-port", port_text.c_str(), "-ip", "127.0.0.1", "--budget",
              "1000000", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The references: each request answered with `fanout` datagrams of the
// list's sizes (0: the request itself sent back).
pid_t StartEcho(uint16_t port, int fanout)
{
    int fd = BoundSocket(Loopback(INADDR_LOOPBACK, port), 4 << 20);
    pid_t pid = fork();
    if (pid != 0) {
        close(fd);
        return pid;
    }
    fcntl(fd, F_SETFL, 0);
    static uint8_t list[MASTER_LIST_DATAGRAM_MAX] = {0xff, 0xff, 0xff, 0xff, 'd', '\n'};
    std::vector<mmsghdr> headers(size_t(std::max(fanout, 1)));
    std::vector<iovec> pieces(headers.size());
    int last = MASTER_LIST_HEADER + (SERVERS % MASTER_LIST_PER_DATAGRAM) * MASTER_LIST_ENTRY;
    for (;;) {
        char buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        ssize_t got =
            recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &length);
        if (got < 0) continue;
        if (fanout == 0) {
            sendto(fd, buffer, size_t(got), 0, reinterpret_cast<sockaddr *>(&from), length);
            continue;
        }
        for (int i = 0; i < fanout; i++) {
            pieces[size_t(i)] = iovec{list, size_t(i + 1 == fanout ? last : 1398)};
            headers[size_t(i)] = mmsghdr{};
            headers[size_t(i)].msg_hdr.msg_name = &from;
            headers[size_t(i)].msg_hdr.msg_namelen = length;
            headers[size_t(i)].msg_hdr.msg_iov = &pieces[size_t(i)];
            headers[size_t(i)].msg_hdr.msg_iovlen = 1;
        }
        for (int sent = 0; sent < fanout;) {
            int n = sendmmsg(fd, headers.data() + sent, unsigned(std::min(fanout - sent, 64)), 0);
            if (n <= 0) break;
            sent += n;
        }
    }
}

// The master and the echoes stop in order, so that their last lines are printed.
void StopInOrder(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// Simulated servers: one socket each on 127.B.C.D:27500, answering every
// "status" with a serverinfo line.
struct fleet_t {
    std::vector<int> fds;
    int epoll_fd = -1;
    std::atomic<long> probes_answered{0};
};

void OpenFleet(fleet_t *fleet, int count, uint32_t first_ip)
{
    fleet->epoll_fd = epoll_create1(0);
    for (int i = 0; i < count; i++) {
        uint32_t ip = first_ip + uint32_t(i / 250) * 256 + uint32_t(i % 250);
        int fd = BoundSocket(Loopback(ip, 27500));
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(fleet->epoll_fd, EPOLL_CTL_ADD, fd, &event);
        fleet->fds.push_back(fd);
    }
}

void CloseFleet(fleet_t *fleet)
{
    for (int fd : fleet->fds)
        close(fd);
    close(fleet->epoll_fd);
    fleet->fds.clear();
}

// Answers status requests until `stop` is set.
void AnswerStatus(fleet_t *fleet, const std::atomic<bool> *stop)
{
    epoll_event events[256];
    char buffer[2048];
    while (!*stop) {
        int ready = epoll_wait(fleet->epoll_fd, events, 256, 20);
        for (int i = 0; i < ready; i++) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            for (ssize_t got; (got = recvfrom(events[i].data.fd, buffer, sizeof(buffer), 0,
                                              reinterpret_cast<sockaddr *>(&from), &length)) > 0;
                 length = sizeof(from)) {
                if (got == 10 && memcmp(buffer + 4, "status", 6) == 0) {
                    sendto(events[i].data.fd, STATUS_REPLY, sizeof(STATUS_REPLY) - 1, 0,
                           reinterpret_cast<sockaddr *>(&from), length);
                    fleet->probes_answered++;
                }
            }
        }
    }
}

void Heartbeat(int fd, sockaddr_in master)
{
    const char beat[] = "a\n1\n0\n";
    sendto(fd, beat, sizeof(beat) - 1, 0, reinterpret_cast<sockaddr *>(&master), sizeof(master));
}

// Heartbeats from every server of the fleet, paced, and the probes answered;
// seconds until `count` probes were answered, or -1.
double RegisterFleet(fleet_t *fleet, sockaddr_in master)
{
    std::atomic<bool> stop{false};
    std::thread answering(AnswerStatus, fleet, &stop);
    double start = Now();
    for (size_t i = 0; i < fleet->fds.size(); i++) {
        Heartbeat(fleet->fds[i], master);
        if (i % 500 == 499) usleep(5000); // the master's receive buffer is not flooded
    }
    while (fleet->probes_answered < long(fleet->fds.size()) && Now() - start < 30)
        usleep(10000);
    double took = Now() - start;
    stop = true;
    answering.join();
    return fleet->probes_answered >= long(fleet->fds.size()) ? took : -1;
}

struct load_result_t {
    long requests = 0;
    long datagrams = 0; // received by the requesters
    double cpu_us_per_request = 0;
    long resident_kib = 0;
};

void CountReplies(const std::vector<int> *fds, std::atomic<long> *datagrams,
                  const std::atomic<bool> *stop)
{
    std::vector<pollfd> watched;
    for (int fd : *fds)
        watched.push_back(pollfd{fd, POLLIN, 0});
    static char buffers[64][2048];
    mmsghdr headers[64];
    iovec pieces[64];
    while (!*stop) {
        if (poll(watched.data(), watched.size(), 20) <= 0) continue;
        for (const pollfd &p : watched) {
            if (!(p.revents & POLLIN)) continue;
            for (;;) {
                for (int i = 0; i < 64; i++) {
                    pieces[i] = iovec{buffers[i], sizeof(buffers[i])};
                    headers[i] = mmsghdr{};
                    headers[i].msg_hdr.msg_iov = &pieces[i];
                    headers[i].msg_hdr.msg_iovlen = 1;
                }
                int got = recvmmsg(p.fd, headers, 64, MSG_DONTWAIT, nullptr);
                if (got <= 0) break;
                *datagrams += got;
            }
        }
    }
}

// 5,000 list requests a second to `target` for `seconds`; the fleet's
// heartbeats go on at one per server every 300 seconds when a fleet is given.
load_result_t RunLoad(pid_t pid, sockaddr_in target, double seconds, fleet_t *fleet)
{
    std::vector<int> requesters;
    for (int i = 0; i < REQUESTERS; i++)
        requesters.push_back(
            BoundSocket(Loopback((127u << 24) | (200u << 16) | uint32_t(i + 1), 0), 8 << 20));
    std::atomic<long> datagrams{0};
    std::atomic<bool> stop{false};
    std::thread counting(CountReplies, &requesters, &datagrams, &stop);
    load_result_t result;
    double beats_per_tick = fleet ? double(fleet->fds.size()) / 300 * TICK : 0, beats = 0;
    size_t next_beat = 0;
    double cpu = ProcessSeconds(pid), start = Now();
    int per_tick = int(REQUESTS_PER_SECOND * TICK);
    for (int tick = 0; tick < int(seconds / TICK); tick++) {
        for (int i = 0; i < per_tick; i++, result.requests++)
            sendto(requesters[size_t(result.requests % REQUESTERS)], LIST_REQUEST,
                   sizeof(LIST_REQUEST), 0, reinterpret_cast<sockaddr *>(&target), sizeof(target));
        for (beats += beats_per_tick; beats >= 1; beats--, next_beat++)
            Heartbeat(fleet->fds[next_beat % fleet->fds.size()], target);
        double due = start + (tick + 1) * TICK, left = due - Now();
        if (left > 0) usleep(useconds_t(left * 1e6));
    }
    usleep(200000); // the last replies arrive
    result.cpu_us_per_request = (ProcessSeconds(pid) - cpu) * 1e6 / double(result.requests);
    result.resident_kib = ResidentKilobytes(pid);
    stop = true;
    counting.join();
    result.datagrams = datagrams;
    for (int fd : requesters)
        close(fd);
    return result;
}

void Report(const char *name, const load_result_t &r, int per_request)
{
    printf("%-22s %6ld requests  %9.2f us/request  RSS %7ld KiB  datagrams received %ld of %ld "
           "(%.1f%%)\n",
           name, r.requests, r.cpu_us_per_request, r.resident_kib, r.datagrams,
           r.requests * per_request,
           100.0 * double(r.datagrams) / double(r.requests * per_request));
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// korvath-client list over a master that lists 200 simulated servers.
void BrowserTime(const char *master_program, const char *client_program)
{
    uint16_t port = FreePort();
    pid_t master = StartMaster(master_program, port);
    usleep(300000);
    fleet_t fleet;
    OpenFleet(&fleet, BROWSED_SERVERS, (127u << 24) | (100u << 16) | 1u);
    if (RegisterFleet(&fleet, Loopback(INADDR_LOOPBACK, port)) < 0) {
        printf("browser: the %d servers were not all probed\n", BROWSED_SERVERS);
        exit(1);
    }
    std::atomic<bool> stop{false};
    std::thread answering(AnswerStatus, &fleet, &stop);
    std::string command = std::string(client_program) + " list 127.0.0.1:" + std::to_string(port) +
                          " > /tmp/bench_master_list.txt";
    std::vector<double> times;
    for (int run = 0; run < 5; run++) {
        double start = Now();
        if (system(command.c_str()) != 0) {
            printf("browser: korvath-client list failed\n");
            exit(1);
        }
        times.push_back(Now() - start);
    }
    stop = true;
    answering.join();
    FILE *out = fopen("/tmp/bench_master_list.txt", "r");
    char line[256], last[256] = "";
    while (out && fgets(line, sizeof(line), out))
        strcpy(last, line);
    if (out) fclose(out);
    printf("browser: korvath-client list over %d servers: median %.1f ms of 5 runs (min %.1f, max "
           "%.1f); last line: %s",
           BROWSED_SERVERS, Median(times) * 1000,
           *std::min_element(times.begin(), times.end()) * 1000,
           *std::max_element(times.begin(), times.end()) * 1000, last);
    CloseFleet(&fleet);
    StopInOrder(master);
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 5;
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--seconds=", 10) == 0) seconds = atof(argv[i] + 10);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, SERVERS + 1000);
    if (setrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < SERVERS + 1000) {
        // One socket a server: fewer open files allowed would measure another load.
        printf("bench_master: skipped: it needs %d open files, the limit allows %ld "
               "(raise it with ulimit -n)\n",
               SERVERS + 1000, long(files.rlim_max));
        return 0;
    }
    signal(SIGPIPE, SIG_IGN);

    uint16_t port = FreePort();
    pid_t master = StartMaster(KORVATH_MASTER_PATH, port);
    usleep(300000);
    sockaddr_in target = Loopback(INADDR_LOOPBACK, port);
    fleet_t fleet;
    OpenFleet(&fleet, SERVERS, (127u << 24) | (1u << 16) | 1u);
    long idle_kib = ResidentKilobytes(master);
    double took = RegisterFleet(&fleet, target);
    if (took < 0) {
        printf("servers: not all %d probes were answered\n", SERVERS);
        StopInOrder(master);
        return 1;
    }
    printf("servers: %d listed in %.2f s; master RSS %ld KiB before, %ld KiB after\n", SERVERS,
           took, idle_kib, ResidentKilobytes(master));

    int per_request = MS_ListDatagrams(SERVERS);
    uint16_t echo_port = FreePort();
    pid_t echo = StartEcho(echo_port, 0);
    uint16_t fan_port = FreePort();
    pid_t fan = StartEcho(fan_port, per_request);
    usleep(100000);
    printf("list load: %d requests/s for %g s, %d datagrams per list\n", REQUESTS_PER_SECOND,
           seconds, per_request);
    load_result_t m = RunLoad(master, target, seconds, &fleet);
    load_result_t e = RunLoad(echo, Loopback(INADDR_LOOPBACK, echo_port), seconds, nullptr);
    load_result_t f = RunLoad(fan, Loopback(INADDR_LOOPBACK, fan_port), seconds, nullptr);
    Report("korvath-master", m, per_request);
    Report("echo", e, 1);
    Report("echo, list-sized reply", f, per_request);
    printf("ratios: master/echo %.2f, master/list-sized echo %.2f (processor time per request)\n",
           m.cpu_us_per_request / e.cpu_us_per_request,
           m.cpu_us_per_request / f.cpu_us_per_request);
    StopInOrder(echo);
    StopInOrder(fan);
    CloseFleet(&fleet);
    StopInOrder(master);

    BrowserTime(KORVATH_MASTER_PATH, KORVATH_CLIENT_PATH);
    return 0;
}
