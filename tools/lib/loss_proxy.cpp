/*
 * Relays UDP datagrams between many clients and one server from a single poll loop, spoiling them
 * on the way. Step drains the readable sockets; a datagram finds its session, gets a verdict from
 * that session's generator for the direction, and its copies are queued with a due time. Release
 * then sends what is due, and WaitMs limits the next poll to the earliest time something falls
 * due. This state belongs to the thread that calls Step, apart from the atomic counters. Open has
 * to succeed before Port, Step or Run is used.
 */
#include "loss_proxy.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/args.h"

namespace
{

// Above the largest UDP payload IPv4 allows, 65507 bytes, so recvfrom does not cut a datagram
// short.
constexpr size_t DATAGRAM_MAX = 65536;

// The values index Session::models and enter FlowSeed, so renumbering them changes the decisions a
// seed gives.
enum direction_t { TO_SERVER = 0, TO_CLIENT = 1 };

enum counter_t {
    FROM_CLIENTS,
    TO_SERVER_SENT,
    FROM_SERVER,
    TO_CLIENTS_SENT,
    DROPPED,
    DUPLICATED,
    REORDERED,
    DELAYED,
    SEND_FAILURES,
    CLIENTS,
    COUNTER_COUNT
};

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Returns a non-blocking UDP socket that the caller must close, or -1 with a message. The drain
// loops depend on O_NONBLOCK: they read until recvfrom fails, and a blocking socket would hang
// there once its queue was empty. Port 0 lets the system choose a free one.
int OpenSocket(uint16_t port, std::string *error)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        *error = std::string("bind: ") + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Each step can be undone (xor with a right shift of itself, multiplication by an odd number), so
// different inputs give different results. Zero stays zero.
uint32_t Mix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}

// The seed of one client's one direction: distinct seeds give unrelated flows.
uint32_t FlowSeed(uint32_t seed, uint32_t client, direction_t direction)
{
    // Client 0 uses 1 and 2, client 1 uses 3 and 4, and so on; the + 1 keeps the inner argument
    // off zero, which Mix would leave unchanged. Under one proxy seed no two flows share a
    // generator seed.
    return Mix(seed ^ Mix(2 * client + uint32_t(direction) + 1));
}

bool ParseNumber(const char *text, double low, double high, double *out)
{
    char *end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    // The range test is negated because NaN fails both comparisons and is refused this way;
    // testing for value < low or value > high would let it through.
    if (errno || end == text || *end || !(value >= low && value <= high)) return false;
    *out = value;
    return true;
}

} // namespace

// One client: its address, the socket that speaks for it to the server, and
// the generators of its two directions.
struct Session {
    net_address_t client;
    // Closed by ~State rather than by Session itself, since the vector copies sessions when it
    // grows.
    int upstream;
    LossModel models[2];
};

// A copy waiting for its time.
struct Pending {
    double due;
    uint64_t order; // arrival order, over all flows
    bool held;      // reordered: waits for a later datagram of its flow
    int session;
    direction_t direction;
    std::vector<uint8_t> bytes;
};

struct LossProxy::State {
    LossProxyOptions options;
    int listener = -1;
    // Only grows. A session's index is also its client number and its place in Step's poll list,
    // and pending copies refer to it, so entries must not be removed or reordered.
    std::vector<Session> sessions;
    std::vector<Pending> pending;
    uint64_t next_order = 0;
    std::atomic<uint64_t> counters[COUNTER_COUNT] = {};
    // Shared by both drain loops; Accept copies the bytes into the queue before the next read
    // overwrites them.
    uint8_t buffer[DATAGRAM_MAX];

    ~State()
    {
        if (listener >= 0) close(listener);
        for (const Session &s : sessions)
            close(s.upstream);
    }

    void Count(counter_t counter, uint64_t amount = 1) { counters[counter] += amount; }

    // Finds the client by linear search or opens a new upstream socket for it. Returns -1 when the
    // table is full or no socket can be opened; the caller then drops the datagram, and the
    // client's next one tries again.
    int SessionFor(net_address_t client)
    {
        for (size_t i = 0; i < sessions.size(); i++)
            if (NET_SameAddress(sessions[i].client, client)) return int(i);
        if (sessions.size() >= LOSS_PROXY_MAX_CLIENTS) return -1;
        std::string error;
        int fd = OpenSocket(0, &error);
        if (fd < 0) return -1;
        uint32_t n = uint32_t(sessions.size());
        uint32_t seed = options.seed;
        sessions.push_back(
            {client,
             fd,
             {LossModel(FlowSeed(seed, n, TO_SERVER)), LossModel(FlowSeed(seed, n, TO_CLIENT))}});
        Count(CLIENTS);
        return int(n);
    }

    // Dropped and duplicated count datagrams, while delayed and reordered count copies: a datagram
    // doubled under a 20 ms delay adds 1 to duplicated and 2 to delayed.
    void Accept(int session, direction_t direction, const uint8_t *data, size_t length)
    {
        LossOdds odds{options.loss, options.duplicate, options.reorder, options.jitter_ms};
        LossVerdict verdict = sessions[size_t(session)].models[direction].Decide(odds);
        if (verdict.lost) {
            Count(DROPPED);
            return;
        }
        if (verdict.copies > 1) Count(DUPLICATED);
        // Both copies start from one clock reading, so only jitter separates them. With a delay of
        // 50 and jitters of 3 and 12 they fall due at now + 53 and now + 62.
        double now = NowMs();
        for (int i = 0; i < verdict.copies; i++) {
            const LossCopy &copy = verdict.copy[i];
            double wait = options.delay_ms + copy.jitter;
            if (wait > 0) Count(DELAYED);
            if (copy.reordered) Count(REORDERED);
            pending.push_back({now + wait,
                               next_order++,
                               copy.reordered,
                               session,
                               direction,
                               {data, data + length}});
        }
    }

    void Send(const Pending &p)
    {
        const Session &s = sessions[size_t(p.session)];
        sockaddr_in to =
            NET_AddressToSockaddr(p.direction == TO_SERVER ? options.server : s.client);
        // Answers leave through the listener, so a client sees them come from the port it wrote
        // to; towards the server the client's own socket identifies it.
        int fd = p.direction == TO_SERVER ? s.upstream : listener;
        ssize_t sent = sendto(fd, p.bytes.data(), p.bytes.size(), 0,
                              reinterpret_cast<const sockaddr *>(&to), sizeof(to));
        // A failed send is counted and not retried, since Release marks the copy as gone either
        // way.
        if (sent != ssize_t(p.bytes.size()))
            Count(SEND_FAILURES);
        else
            Count(p.direction == TO_SERVER ? TO_SERVER_SENT : TO_CLIENTS_SENT);
    }

    // Sends every copy that is due, in due order; a held copy goes out right
    // after a later copy of its flow, or when its hold runs out.
    void Release(double now)
    {
        std::stable_sort(pending.begin(), pending.end(), [](const Pending &a, const Pending &b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        // Sent copies are marked instead of erased, because both loops work by index and p refers
        // into the vector.
        std::vector<bool> gone(pending.size(), false);
        for (size_t i = 0; i < pending.size(); i++) {
            const Pending &p = pending[i];
            if (gone[i]) continue;
            bool due = p.held ? p.due + LOSS_PROXY_HOLD_MS <= now : p.due <= now;
            if (!due) continue;
            Send(p);
            gone[i] = true;
            if (p.held) continue;
            // The whole queue is searched, as a held copy may sort before or after p, and it
            // leaves here even if its own due time is still ahead. Say a held copy has order 3 and
            // due time 50, and an ordinary one of the same flow has order 4 and due time 60: 4 is
            // sent at 60 and 3 right behind it. Without a later copy, 3 would go at 150.
            for (size_t j = 0; j < pending.size(); j++)
                if (!gone[j] && pending[j].held && pending[j].session == p.session &&
                    pending[j].direction == p.direction && pending[j].order < p.order) {
                    Send(pending[j]);
                    gone[j] = true;
                }
        }
        size_t kept = 0;
        for (size_t i = 0; i < pending.size(); i++)
            if (!gone[i]) {
                // Skips moving an element onto itself, which could empty its bytes.
                if (kept != i) pending[kept] = std::move(pending[i]);
                kept++;
            }
        pending.resize(kept);
    }

    int WaitMs(double now, int max_wait_ms) const
    {
        double wait = max_wait_ms;
        for (const Pending &p : pending)
            wait = std::min(wait, (p.held ? p.due + LOSS_PROXY_HOLD_MS : p.due) - now);
        // poll takes whole milliseconds, so 2.3 becomes 3. Rounding down would wake it before the
        // copy is due and make the loop spin on zero timeouts.
        return wait <= 0 ? 0 : int(wait) + 1;
    }

    void DrainListener()
    {
        for (;;) {
            sockaddr_in from{};
            socklen_t from_length = sizeof(from);
            ssize_t n = recvfrom(listener, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr *>(&from), &from_length);
            // An empty queue and any other receive error both end the loop. A datagram without
            // payload gives n == 0 and is relayed like the rest.
            if (n < 0) return;
            Count(FROM_CLIENTS);
            int session = SessionFor(NET_AddressFromSockaddr(from));
            if (session < 0)
                Count(DROPPED);
            else
                Accept(session, TO_SERVER, buffer, size_t(n));
        }
    }

    // Only the server's datagrams are relayed back; anything else reaching the
    // client's upstream port is ignored.
    void DrainUpstream(int session)
    {
        for (;;) {
            sockaddr_in from{};
            socklen_t from_length = sizeof(from);
            ssize_t n = recvfrom(sessions[size_t(session)].upstream, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr *>(&from), &from_length);
            if (n < 0) return;
            if (!NET_SameAddress(NET_AddressFromSockaddr(from), options.server)) continue;
            Count(FROM_SERVER);
            Accept(session, TO_CLIENT, buffer, size_t(n));
        }
    }
};

LossProxy::LossProxy() : state_(std::make_unique<State>()) {}

LossProxy::~LossProxy() = default;

bool LossProxy::Open(const LossProxyOptions &options, std::string *error)
{
    state_->options = options;
    state_->listener = OpenSocket(options.listen_port, error);
    return state_->listener >= 0;
}

uint16_t LossProxy::Port() const
{
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (getsockname(state_->listener, reinterpret_cast<sockaddr *>(&bound), &length) != 0) return 0;
    return ntohs(bound.sin_port);
}

void LossProxy::Step(int max_wait_ms)
{
    State &s = *state_;
    std::vector<pollfd> fds;
    // Element 0 is the listener and element i + 1 is session i; the loop over the upstream sockets
    // undoes this with i - 1.
    fds.push_back({s.listener, POLLIN, 0});
    for (const Session &session : s.sessions)
        fds.push_back({session.upstream, POLLIN, 0});
    // A negative result, as when a signal interrupts poll, is treated like a timeout: Release
    // still runs, and Run gets to test stop again.
    if (poll(fds.data(), fds.size(), s.WaitMs(NowMs(), max_wait_ms)) > 0) {
        if (fds[0].revents) s.DrainListener();
        // The listener may have added sessions; their sockets are polled next round.
        for (size_t i = 1; i < fds.size(); i++)
            if (fds[i].revents) s.DrainUpstream(int(i - 1));
    }
    s.Release(NowMs());
}

void LossProxy::Run(const std::atomic<bool> &stop, double seconds)
{
    double end = NowMs() + seconds * 1000.0;
    while (!stop.load()) {
        double now = NowMs();
        if (seconds > 0 && now >= end) break;
        // Steps are kept to about 100 ms so that a stop request is noticed soon, even when no end
        // time is set. Copies still pending when the loop ends stay unsent.
        double left = seconds > 0 ? end - now : 100.0;
        Step(int(std::clamp(left, 0.0, 100.0)));
    }
}

// The counters are loaded one by one, so a snapshot taken while the proxy runs may mix moments
// slightly apart.
LossProxyStats LossProxy::Stats() const
{
    const auto &c = state_->counters;
    LossProxyStats stats;
    stats.from_clients = c[FROM_CLIENTS];
    stats.to_server = c[TO_SERVER_SENT];
    stats.from_server = c[FROM_SERVER];
    stats.to_clients = c[TO_CLIENTS_SENT];
    stats.dropped = c[DROPPED];
    stats.duplicated = c[DUPLICATED];
    stats.reordered = c[REORDERED];
    stats.delayed = c[DELAYED];
    stats.send_failures = c[SEND_FAILURES];
    stats.clients = c[CLIENTS];
    return stats;
}

std::string LossProxy_Summary(const LossProxyStats &s)
{
    char text[512];
    snprintf(text, sizeof(text),
             "clients to server: %llu received, %llu sent\n"
             "server to clients: %llu received, %llu sent\n"
             "dropped %llu, duplicated %llu, reordered %llu, delayed %llu, send failures %llu, "
             "clients %llu\n",
             (unsigned long long)s.from_clients, (unsigned long long)s.to_server,
             (unsigned long long)s.from_server, (unsigned long long)s.to_clients,
             (unsigned long long)s.dropped, (unsigned long long)s.duplicated,
             (unsigned long long)s.reordered, (unsigned long long)s.delayed,
             (unsigned long long)s.send_failures, (unsigned long long)s.clients);
    return text;
}

bool LossProxy_ParseArguments(int argc, const char *const *argv, LossProxyOptions *options,
                              std::string *error)
{
    bool have_listen = false, have_server = false;
    for (int i = 1; i < argc; i++) {
        std::string flag = argv[i];
        if (i + 1 >= argc) {
            *error = flag + " needs a value";
            return false;
        }
        const char *value = argv[++i];
        double number = 0;
        bool ok = true;
        if (flag == "--listen") {
            // Comparing with the truncated value refuses fractions such as 80.5.
            ok = ParseNumber(value, 1, 65535, &number) && number == double(int(number));
            options->listen_port = uint16_t(number);
            have_listen = ok;
        } else if (flag == "--server") {
            ok = std::strchr(value, ':') && NET_StringToAddress(value, &options->server) &&
                 options->server.port != 0;
            have_server = ok;
        } else if (flag == "--loss") {
            ok = ParseNumber(value, 0, 1, &options->loss);
        } else if (flag == "--duplicate") {
            ok = ParseNumber(value, 0, 1, &options->duplicate);
        } else if (flag == "--reorder") {
            ok = ParseNumber(value, 0, 1, &options->reorder);
        } else if (flag == "--delay") {
            ok = ParseNumber(value, 0, 60000, &options->delay_ms);
        } else if (flag == "--jitter") {
            ok = ParseNumber(value, 0, 60000, &options->jitter_ms);
        } else if (flag == "--seed") {
            ok = ParseNumber(value, 0, 4294967295.0, &number) && number == double(uint32_t(number));
            options->seed = uint32_t(number);
        } else if (flag == "--seconds") {
            ok = ParseNumber(value, 0, 1e9, &options->seconds);
        } else {
            *error = "unknown option " + flag;
            return false;
        }
        if (!ok) {
            *error = "bad value for " + flag + ": " + value;
            return false;
        }
    }
    if (!have_listen || !have_server) {
        *error = "--listen PORT and --server HOST:PORT are required";
        return false;
    }
    return true;
}

namespace
{

std::atomic<bool> stop_requested;

// Runs as a signal handler, so it does no more than set the atomic flag that Run tests.
void RequestStop(int)
{
    stop_requested = true;
}

} // namespace

int LossProxy_Main(int argc, const char *const *argv, FILE *out, FILE *err)
{
    const char *usage = "usage: korvath-lossproxy --listen PORT --server HOST:PORT [--loss P] "
                        "[--duplicate P] [--reorder P] [--delay MS] [--jitter MS] [--seed N] "
                        "[--seconds S]\n";
    if (COM_AskedForHelp(argc, argv)) {
        fputs(usage, out);
        fputs("Relays UDP between clients on PORT and the server, losing, duplicating, "
              "reordering and delaying datagrams.\n",
              out);
        return 0;
    }
    LossProxyOptions options;
    std::string error;
    if (!LossProxy_ParseArguments(argc, argv, &options, &error)) {
        fprintf(err, "korvath-lossproxy: %s\n%s", error.c_str(), usage);
        return 2;
    }
    LossProxy proxy;
    if (!proxy.Open(options, &error)) {
        fprintf(err, "korvath-lossproxy: port %u: %s\n", options.listen_port, error.c_str());
        return 1;
    }
    fprintf(out, "relaying port %u to %s\n", proxy.Port(), NET_AddressToString(options.server));
    // Flushed before Run takes over, so that a program reading the output through a pipe learns
    // the port while the relay is running.
    fflush(out);
    // Cleared before the handlers are installed; clearing it afterwards could wipe out a signal
    // that had just arrived.
    stop_requested = false;
    signal(SIGINT, RequestStop);
    signal(SIGTERM, RequestStop);
    proxy.Run(stop_requested, options.seconds);
    fputs(LossProxy_Summary(proxy.Stats()).c_str(), out);
    return 0;
}
