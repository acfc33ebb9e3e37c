/*
 * Runs the master on one non-blocking UDP socket in a single thread. MS_ParseCommandLine fills the
 * options, and MS_Run opens the socket, then alternates between receiving and timers until a
 * signal sets stop_requested. ReceiveBatch passes each datagram to ms_master_t, whose replies come
 * back through socket_output_t to the same socket before the next datagram is handled. Tick runs
 * after each round of receiving, and the service manager, if there is one, hears of the start, the
 * counts and the stop.
 */
#include "master_loop.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "master_protocol.h"

#ifdef KORVATH_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace
{

constexpr int BATCH = 64;              // datagrams per receive or send call
constexpr int RECEIVE_SIZE = 2048;     // a status reply's first line fits well within it
constexpr int SOCKET_BUFFER = 4 << 20; // bytes asked for each direction of the socket
constexpr int WAIT_MS = 100;           // the longest wait between two timer runs
constexpr int SEND_WAIT_MS = 5;        // the longest wait for room in the send buffer
// At 64 datagrams a batch, at most 1024 are handled before the timers run, so a steady flood
// cannot hold up expiry and repeated probes.
constexpr int BATCHES_BEFORE_TIMERS = 16;
// The largest caps an operator may set: the tables for them are taken at
// start-up (about 40 MiB for a million servers).
constexpr long MAX_PROBES_CAP = 100000;

constexpr double STATUS_PERIOD = 5; // seconds between two status reports to the manager

// Written by the signal handler and read by the loop, hence a type that can be written in one step
// and is read afresh at each test.
volatile sig_atomic_t stop_requested = 0;

// Readiness and status for a service manager that started the master with a
// notification socket; nothing without one, or in a build without libsystemd.
void NotifyManager(const char *text)
{
#ifdef KORVATH_HAVE_SYSTEMD
    (void)sd_notify(0, text);
#else
    (void)text;
#endif
}

void NotifyStatus(const ms_master_t &master, bool ready)
{
    char text[128];
    snprintf(text, sizeof(text), "%sSTATUS=%i servers listed, %i probes awaiting a reply",
             ready ? "READY=1\n" : "", master.ListedCount(), master.ProbeCount());
    NotifyManager(text);
}

void OnStopSignal(int)
{
    stop_requested = 1;
}

// A steady clock does not jump when the system's time is set, which would otherwise expire servers
// or stall the timers.
double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Borrows the descriptor, which MS_Run closes. The header and piece arrays are members, so that a
// list reply needs no allocation; each SendMany call overwrites them.
class socket_output_t : public ms_output_t
{
  public:
    explicit socket_output_t(int fd) : fd_(fd) {}

    // The result is not looked at: a datagram that could not be sent counts as lost. For a probe,
    // Tick makes up for that with its repeats.
    void Send(const uint8_t *data, int length, net_address_t to) override
    {
        sockaddr_in address = NET_AddressToSockaddr(to);
        sendto(fd_, data, size_t(length), 0, reinterpret_cast<const sockaddr *>(&address),
               sizeof(address));
    }

    // When the socket's send buffer is full, the loop waits for room a short
    // while; what still does not fit is dropped, as the network might.
    bool SendAll(int n)
    {
        // sendmmsg may take only part of the batch. If it takes 40 of 64, the next call starts at
        // header 40 with 24 left.
        for (int sent = 0; sent < n;) {
            int got = sendmmsg(fd_, headers_ + sent, unsigned(n - sent), 0);
            if (got > 0) {
                sent += got;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            pollfd room{fd_, POLLOUT, 0};
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            // The wait starts anew each time the buffer is full, so it bounds one pause and not
            // the whole reply. No room in time, or a failed poll, gives up the rest.
            if (poll(&room, 1, SEND_WAIT_MS) <= 0) return false;
        }
        return true;
    }

    void SendMany(const uint8_t *data, int stride, const int *lengths, int count,
                  net_address_t to) override
    {
        sockaddr_in address = NET_AddressToSockaddr(to);
        // 150 datagrams go out as batches of 64, 64 and 22.
        for (int first = 0; first < count; first += BATCH) {
            int n = count - first < BATCH ? count - first : BATCH;
            for (int i = 0; i < n; i++) {
                // iovec has no const form; sending only reads the bytes.
                pieces_[i].iov_base =
                    const_cast<uint8_t *>(data + size_t(first + i) * size_t(stride));
                pieces_[i].iov_len = size_t(lengths[first + i]);
                headers_[i] = mmsghdr{};
                // All headers share this one local address, which outlives the calls that use it.
                headers_[i].msg_hdr.msg_name = &address;
                headers_[i].msg_hdr.msg_namelen = sizeof(address);
                headers_[i].msg_hdr.msg_iov = &pieces_[i];
                headers_[i].msg_hdr.msg_iovlen = 1;
            }
            // Once a batch fails, the batches after it are dropped too, so one reply does not keep
            // the loop waiting again and again.
            if (!SendAll(n)) return;
        }
    }

    void Print(const char *line) override
    {
        fputs(line, stdout);
        // Without the flush, lines would sit in the buffer when stdout is a file or a pipe.
        fflush(stdout);
    }

  private:
    int fd_;
    mmsghdr headers_[BATCH];
    iovec pieces_[BATCH];
};

// The buffers alone take 64 * 2048 bytes, 128 KiB, so MS_Run makes one batch on the heap and uses
// it throughout.
struct receive_batch_t {
    uint8_t data[BATCH][RECEIVE_SIZE];
    sockaddr_in senders[BATCH];
    iovec pieces[BATCH];
    mmsghdr headers[BATCH];
};

// Takes what the socket holds, a batch at a time; false when it held nothing more.
bool ReceiveBatch(int fd, receive_batch_t *batch, ms_master_t *master)
{
    // The headers are filled again for every call because the kernel writes the sender's address
    // length and the datagram's length into them.
    for (int i = 0; i < BATCH; i++) {
        batch->pieces[i] = iovec{batch->data[i], RECEIVE_SIZE};
        batch->headers[i] = mmsghdr{};
        batch->headers[i].msg_hdr.msg_name = &batch->senders[i];
        batch->headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        batch->headers[i].msg_hdr.msg_iov = &batch->pieces[i];
        batch->headers[i].msg_hdr.msg_iovlen = 1;
    }
    int got = recvmmsg(fd, batch->headers, BATCH, MSG_DONTWAIT, nullptr);
    // An error is treated like an empty socket: the caller goes back to its timers and polls
    // again.
    if (got <= 0) return false;
    // One clock reading serves the whole batch.
    double now = Now();
    for (int i = 0; i < got; i++) {
        const mmsghdr &header = batch->headers[i];
        if (header.msg_hdr.msg_namelen != sizeof(sockaddr_in)) continue;
        // A datagram longer than RECEIVE_SIZE arrives cut, and msg_len counts only the bytes kept.
        master->Datagram(NET_AddressFromSockaddr(batch->senders[i]), batch->data[i],
                         int(header.msg_len), now);
    }
    // A full batch suggests that more is waiting; a smaller one sends the caller back to poll.
    return got == BATCH;
}

int OpenSocket(const ms_loop_options_t &options)
{
    int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(options.port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!options.ip.empty()) inet_pton(AF_INET, options.ip.c_str(), &address.sin_addr);
    // The sizes are a request: the kernel may grant less, and the master runs all the same.
    int size = SOCKET_BUFFER;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    // SendAll depends on the non-blocking mode: a full send buffer must come back as EAGAIN for
    // its short wait to apply.
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void CatchStopSignals()
{
    struct sigaction stop {
    };
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = 0; // no restart: the wait returns at once
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
}

// A whole number in [low, high]; false for anything else.
bool ParseInteger(const char *text, long low, long high, long *value)
{
    char *end = nullptr;
    errno = 0;
    long number = strtol(text, &end, 10);
    // errno catches numbers too large for long, and it is cleared first because strtol leaves it
    // alone on success. The test of *end refuses trailing text such as "27000x".
    if (errno != 0 || end == text || *end != 0 || number < low || number > high) return false;
    *value = number;
    return true;
}

bool ParsePositive(const char *text, double *value)
{
    char *end = nullptr;
    double number = strtod(text, &end);
    // Written as !(number > 0) so that NaN, which fails every comparison, is refused too; the
    // upper bound refuses infinity.
    if (end == text || *end != 0 || !(number > 0) || number > 1e9) return false;
    *value = number;
    return true;
}

// A number out of range makes its branch fail, and since no later name matches, the chain ends in
// the last else. So "-port 70000" returns false just as an unknown name does.
bool ParseOption(const std::string &name, const char *value, ms_loop_options_t *o)
{
    long number = 0;
    ms_settings_t &s = o->settings;
    if (name == "-port" && ParseInteger(value, 1, 65535, &number)) {
        o->port = int(number);
    } else if (name == "-ip") {
        in_addr parsed{};
        if (inet_pton(AF_INET, value, &parsed) != 1) return false;
        o->ip = value;
    } else if (name == "--timeout") {
        return ParsePositive(value, &s.period);
    } else if (name == "--max-servers" && ParseInteger(value, 1, MS_MAX_SERVERS_CAP, &number)) {
        s.max_servers = int(number);
    } else if (name == "--max-probes" && ParseInteger(value, 1, MAX_PROBES_CAP, &number)) {
        s.max_probes = int(number);
    } else if (name == "--budget") {
        return ParsePositive(value, &s.budget_rate);
    } else {
        return false;
    }
    return true;
}

} // namespace

const char *MS_Usage()
{
    return "usage: korvath-master [-port N] [-ip A.B.C.D] [--timeout SECONDS]\n"
           "                      [--max-servers N] [--max-probes N] [--budget DATAGRAMS]\n"
           "  -port N            UDP port (default 27000)\n"
           "  -ip A.B.C.D        interface address to bind (default every interface)\n"
           "  --timeout SECONDS  the servers' heartbeat period (default 300); a server\n"
           "                     silent for three periods is removed\n"
           "  --max-servers N    servers listed at most (default 100000, at most 1000000)\n"
           "  --max-probes N     status probes awaiting a reply at most (default 4096, at most "
           "100000)\n"
           "  --budget DATAGRAMS datagrams a second sent to one address (default 50)\n";
}

// Options come as name and value pairs, apart from help. Help also returns false, but with an
// empty error, which lets the caller tell it from a bad line. Options read before a bad one stay
// set.
bool MS_ParseCommandLine(int argc, char **argv, ms_loop_options_t *options, std::string *error)
{
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            *error = "";
            return false;
        }
        if (i + 1 >= argc) {
            *error = "korvath-master: " + name + " needs a value, or is unknown";
            return false;
        }
        // The increment steps to the value, so argv[i] in the message below is the value and not
        // the name.
        if (!ParseOption(name, argv[++i], options)) {
            *error = "korvath-master: bad " + name + " " + argv[i];
            return false;
        }
    }
    return true;
}

int MS_Run(const ms_loop_options_t &options)
{
    int fd = OpenSocket(options);
    const char *ip = options.ip.empty() ? "0.0.0.0" : options.ip.c_str();
    if (fd < 0) {
        fprintf(stderr, "korvath-master: cannot open UDP port %s:%i: %s\n", ip, options.port,
                strerror(errno));
        return 1;
    }
    CatchStopSignals();
    socket_output_t output(fd);
    ms_master_t master(options.settings, &output);
    auto *batch = new receive_batch_t;
    printf("korvath-master: listening on %s:%i (heartbeat period %g s, at most %i servers)\n", ip,
           options.port, options.settings.period, options.settings.max_servers);
    fflush(stdout);
    // Readiness is reported only now, with the socket bound and the master's tables made:
    // datagrams that arrive from here on are queued for the loop.
    NotifyStatus(master, true);
    double last_status = Now();
    // A signal during poll ends the wait early. One that lands between this test and poll is
    // noticed after WAIT_MS at most.
    while (!stop_requested) {
        pollfd watched{fd, POLLIN, 0};
        // The wait is bounded so that Tick also runs when no traffic comes in.
        if (poll(&watched, 1, WAIT_MS) > 0)
            for (int i = 0; i < BATCHES_BEFORE_TIMERS && ReceiveBatch(fd, batch, &master); i++) {
            }
        double now = Now();
        master.Tick(now);
        if (now - last_status >= STATUS_PERIOD) {
            NotifyStatus(master, false);
            last_status = now;
        }
    }
    NotifyManager("STOPPING=1");
    printf("korvath-master: stopping with %i servers listed\n", master.ListedCount());
    fflush(stdout);
    delete batch;
    close(fd);
    return 0;
}
