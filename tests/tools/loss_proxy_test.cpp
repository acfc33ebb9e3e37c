// The loss proxy over real loopback sockets: a client sends numbered
// datagrams through the proxy to an echo server and reads the echoes back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "loss_proxy.h"

namespace
{

using Clock = std::chrono::steady_clock;

// The port stays 0 in the zeroed address, so bind picks a free one and sockets in parallel tests
// do not collide. The caller owns the descriptor and must close it.
int OpenLoopbackSocket()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    return fd;
}

// Asks the socket for its bound address, the only way to learn the port that bind picked. The port
// in the result is in network byte order.
net_address_t LocalAddress(int fd)
{
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    return NET_AddressFromSockaddr(bound);
}

// Takes the port in host byte order and stores it in network order, so the result compares equal
// to addresses read from a socket.
net_address_t Loopback(uint16_t port)
{
    net_address_t address{{127, 0, 0, 1}, htons(port)};
    return address;
}

// Tests the condition before the deadline, so one that already holds succeeds at once. It runs on
// the calling thread about once a millisecond and may do work of its own, as the callers that read
// their sockets in it do.
bool WaitFor(const std::function<bool()> &condition, double seconds = 10)
{
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sends every datagram back to where it came from, and remembers the senders.
class EchoServer
{
  public:
    EchoServer() : fd_(OpenLoopbackSocket()), thread_([this] { Loop(); }) {}
    ~EchoServer()
    {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // descriptor closed, so the thread never polls a closed socket.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    net_address_t Address() const { return LocalAddress(fd_); }
    // Read after the traffic has settled.
    std::vector<net_address_t> Senders() const
    {
        std::vector<net_address_t> copy;
        // Spins until the exchange returns false, which means the other thread had released the
        // flag and this one now holds it. The flag is mutable because this method is const.
        while (busy_.exchange(true)) {
        }
        copy = senders_;
        busy_ = false;
        return copy;
    }

  private:
    void Loop()
    {
        uint8_t buffer[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The timeout of 10 ms bounds how long the loop can go without looking at stop_ when
            // no traffic comes.
            if (poll(&p, 1, 10) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 0) continue;
            // Recorded before the echo goes out, so a client that has its echo back will find its
            // sender in the list.
            Remember(NET_AddressFromSockaddr(from));
            sendto(fd_, buffer, size_t(n), 0, reinterpret_cast<sockaddr *>(&from), length);
        }
    }
    // Keeps one entry for each distinct address, in order of first arrival, so the size of the
    // list is the number of senders seen.
    void Remember(net_address_t sender)
    {
        while (busy_.exchange(true)) {
        }
        bool known = false;
        for (const net_address_t &s : senders_)
            known = known || NET_SameAddress(s, sender);
        if (!known) senders_.push_back(sender);
        busy_ = false;
    }

    int fd_;
    std::atomic<bool> stop_{false};
    mutable std::atomic<bool> busy_{false};
    std::vector<net_address_t> senders_;
    // Declared last because members are initialised in this order: the loop starts at once and
    // uses the socket, both flags and the list.
    std::thread thread_;
};

// A proxy in front of an echo server, running on a thread of its own.
class RunningProxy
{
  public:
    explicit RunningProxy(LossProxyOptions options)
    {
        // Replaces any server the caller set. The proxy is opened here, before its thread starts,
        // so a test can ask for the port as soon as the constructor returns.
        options.server = echo.Address();
        std::string error;
        EXPECT_TRUE(proxy.Open(options, &error)) << error;
        thread_ = std::thread([this] { proxy.Run(stop_, 0); });
    }
    // Joins the thread while proxy and echo still exist. The members then go in reverse order, the
    // proxy before the server it forwards to.
    ~RunningProxy()
    {
        stop_ = true;
        thread_.join();
    }
    EchoServer echo;
    LossProxy proxy;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One socket that talks to the proxy. Numbers pile up in `received` in order of arrival over all
// calls and are never cleared, so its size is a running total.
class Client
{
  public:
    explicit Client(uint16_t proxy_port) : fd_(OpenLoopbackSocket()), proxy_(Loopback(proxy_port))
    {
    }
    ~Client() { close(fd_); }
    net_address_t Address() const { return LocalAddress(fd_); }

    void Send(uint32_t number)
    {
        // The number fills the first four bytes in host order, which is enough as the same process
        // reads it back; the other 28 stay zero.
        uint8_t bytes[32] = {};
        memcpy(bytes, &number, sizeof(number));
        sockaddr_in to = NET_AddressToSockaddr(proxy_);
        sendto(fd_, bytes, sizeof(bytes), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    }
    // Reads whatever has arrived, waiting at most wait_ms for the first datagram.
    void Receive(int wait_ms = 0)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return;
        uint8_t bytes[64];
        ssize_t n;
        // Drains the socket without blocking until recv returns -1. The buffer is larger than the
        // 32 bytes sent, so a datagram that grew on the way fails the size check instead of being
        // cut to fit.
        while ((n = recv(fd_, bytes, sizeof(bytes), MSG_DONTWAIT)) >= 0) {
            EXPECT_EQ(n, 32);
            if (n < 4) continue;
            uint32_t number;
            memcpy(&number, bytes, sizeof(number));
            received.push_back(number);
        }
    }

    void SendRange(uint32_t first, uint32_t count)
    {
        for (uint32_t n = first; n < first + count; n++)
            Send(n);
    }
    // Reads until `count` datagrams have come in all; false when they do not.
    bool ReceiveUntil(size_t count)
    {
        return WaitFor([&] {
            Receive();
            // Equality, not "at least": if 101 datagrams are read when 100 are wanted, this stays
            // false until the wait runs out.
            return received.size() == count;
        });
    }

    std::vector<uint32_t> received;

  private:
    int fd_;
    net_address_t proxy_;
};

// Sends 0 .. count-1 in batches, letting each batch come back before the next
// so that no socket buffer overflows; what each flow sees is then the same
// from run to run.
void SendAndSettle(RunningProxy *run, Client *client, uint32_t count)
{
    const uint32_t batch = 20;
    for (uint32_t first = 0; first < count; first += batch) {
        // The last batch may be short: a count of 50 goes out as 20, 20 and 10.
        client->SendRange(first, std::min(batch, count - first));
        // Settled when nothing has changed for a while: the counters of one
        // datagram move one after another, never all at once.
        auto quiet = [&] {
            client->Receive();
            LossProxyStats s = run->proxy.Stats();
            // The counters run from the proxy's start, so this needs a fresh proxy and a single
            // client. For a count of 50 the three batches wait for 20, 40 and 50 datagrams in. The
            // server must also have echoed all it was sent, and the client must have read every
            // copy sent to it.
            return s.from_clients == std::min(count, first + batch) &&
                   s.from_server == s.to_server && client->received.size() == s.to_clients;
        };
        bool settled = false;
        for (int tries = 0; tries < 100 && !settled; tries++) {
            if (!WaitFor(quiet)) break;
            std::string before = LossProxy_Summary(run->proxy.Stats());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // One quiet look could fall between two counter updates, so the state must still be
            // quiet and the summary unchanged after 20 ms; otherwise the loop tries again.
            settled = quiet() && LossProxy_Summary(run->proxy.Stats()) == before;
        }
        // A failure here returns from this function only; the calling test carries on with what
        // has arrived.
        ASSERT_TRUE(settled) << LossProxy_Summary(run->proxy.Stats());
    }
}

struct SeededRun {
    std::vector<uint32_t> received;
    LossProxyStats stats;
};

SeededRun RunSeeded(uint32_t seed, uint32_t count)
{
    LossProxyOptions options;
    options.loss = 0.2;
    options.duplicate = 0.1;
    options.seed = seed;
    RunningProxy run(options);
    Client client(run.proxy.Port());
    SendAndSettle(&run, &client, count);
    // Copies both results out, since the client and the proxy are destroyed on return.
    return {client.received, run.proxy.Stats()};
}

} // namespace

TEST(LossProxyTest, ZeroSettingsPassEveryDatagramInOrderFromItsOwnAddress)
{
    RunningProxy run({});
    Client client(run.proxy.Port());
    SendAndSettle(&run, &client, 200);
    std::vector<uint32_t> expected(200);
    for (uint32_t i = 0; i < 200; i++)
        expected[i] = i;
    EXPECT_EQ(client.received, expected);

    LossProxyStats s = run.proxy.Stats();
    EXPECT_EQ(s.from_clients, 200u);
    EXPECT_EQ(s.to_server, 200u);
    EXPECT_EQ(s.from_server, 200u);
    EXPECT_EQ(s.to_clients, 200u);
    EXPECT_EQ(s.dropped + s.duplicated + s.reordered + s.delayed + s.send_failures, 0u);
    // The server sees the proxy's upstream socket, not the client.
    std::vector<net_address_t> senders = run.echo.Senders();
    ASSERT_EQ(senders.size(), 1u);
    EXPECT_FALSE(NET_SameAddress(senders[0], client.Address()));
}

TEST(LossProxyTest, EachClientGetsItsOwnUpstreamAddressAndOnlyItsOwnReplies)
{
    RunningProxy run({});
    Client a(run.proxy.Port()), b(run.proxy.Port());
    for (uint32_t n = 0; n < 10; n++) {
        // The two clients use separate ranges, 0 to 9 and 100 to 109, so a reply handed to the
        // wrong one shows up as a wrong number.
        a.Send(n);
        b.Send(100 + n);
    }
    ASSERT_TRUE(WaitFor([&] {
        a.Receive();
        b.Receive();
        return a.received.size() == 10 && b.received.size() == 10;
    }));
    for (uint32_t n = 0; n < 10; n++) {
        EXPECT_EQ(a.received[n], n);
        EXPECT_EQ(b.received[n], 100 + n);
    }
    std::vector<net_address_t> senders = run.echo.Senders();
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_FALSE(NET_SameAddress(senders[0], senders[1]));
    EXPECT_EQ(run.proxy.Stats().clients, 2u);
}

TEST(LossProxyTest, ASeedGivesExactRepeatableDropsAndDuplicates)
{
    SeededRun first = RunSeeded(7, 400);
    SeededRun again = RunSeeded(7, 400);
    SeededRun other = RunSeeded(8, 400);

    const LossProxyStats &s = first.stats;
    // Each datagram in either direction is one decision; every copy not dropped is sent.
    EXPECT_EQ(s.to_server + s.to_clients,
              s.from_clients + s.from_server - s.dropped + s.duplicated);
    // Once settled, from_server equals to_server, so the sum above reduces to what the client
    // gets: with the pinned counts, 400 - 164 + 67 = 303 datagrams.
    EXPECT_EQ(s.to_clients, first.received.size());
    uint64_t decisions = s.from_clients + s.from_server;
    // Wide bounds around the settings: 10 to 30 percent for a loss of 0.2, 5 to 15 percent for
    // duplicates at 0.1. With 760 decisions that is 76 to 228 drops and 38 to 114 duplicates.
    EXPECT_GT(s.dropped, decisions / 10);
    EXPECT_LT(s.dropped, decisions * 3 / 10);
    EXPECT_GT(s.duplicated, decisions / 20);
    EXPECT_LT(s.duplicated, decisions * 3 / 20);

    // Each run binds new sockets whose ports may differ, so equal results also show that the
    // decisions do not hang on the addresses.
    EXPECT_EQ(again.received, first.received);
    EXPECT_EQ(LossProxy_Summary(again.stats), LossProxy_Summary(first.stats));
    EXPECT_NE(other.received, first.received);
    // Pinned, so that a change to how a seed turns into decisions is noticed.
    EXPECT_EQ(s.dropped, 164u);
    EXPECT_EQ(s.duplicated, 67u);
}

TEST(LossProxyTest, ReorderingSwapsDatagramsAndLosesNone)
{
    LossProxyOptions options;
    options.reorder = 0.3;
    options.seed = 3;
    RunningProxy run(options);
    Client client(run.proxy.Port());
    // Sent in one go rather than in settled batches, as only the total and the set of numbers are
    // checked, not an exact order.
    client.SendRange(0, 100);
    ASSERT_TRUE(client.ReceiveUntil(100));
    std::set<uint32_t> distinct(client.received.begin(), client.received.end());
    EXPECT_EQ(distinct.size(), 100u);
    // The numbers are unsigned, so 100 distinct values with 99 as the largest can only be 0 to 99,
    // each once.
    EXPECT_EQ(*distinct.rbegin(), 99u);
    int inversions = 0;
    // Counts the places where a number is smaller than the one before it: 0, 2, 1, 3 has one.
    for (size_t i = 1; i < client.received.size(); i++)
        inversions += client.received[i] < client.received[i - 1];
    EXPECT_GT(inversions, 0);
    LossProxyStats s = run.proxy.Stats();
    EXPECT_GT(s.reordered, 0u);
    EXPECT_EQ(s.dropped + s.duplicated, 0u);
}

TEST(LossProxyTest, DelayAndJitterHoldEachDirectionAtLeastTheDelay)
{
    struct Case {
        double delay_ms, jitter_ms;
        bool in_order; // without jitter every copy waits the same, so none overtakes another
    };
    for (const Case &c : {Case{120, 0, true}, Case{30, 60, false}}) {
        LossProxyOptions options;
        options.delay_ms = c.delay_ms;
        options.jitter_ms = c.jitter_ms;
        RunningProxy run(options);
        Client client(run.proxy.Port());
        // The clock starts before the first send, so the time measured can only be longer than the
        // real round trip and the lower bound holds on a slow machine.
        auto start = Clock::now();
        client.SendRange(0, 30);
        client.Receive(5000);
        auto first_echo = Clock::now() - start;
        ASSERT_TRUE(client.ReceiveUntil(30)) << c.delay_ms;
        // The delay out and the delay back.
        using Ms = std::chrono::duration<double, std::milli>;
        // At least 240 ms in the first case and 60 ms in the second; jitter may only add to this.
        EXPECT_GE(Ms(first_echo).count(), 2 * c.delay_ms);
        EXPECT_EQ(std::set<uint32_t>(client.received.begin(), client.received.end()).size(), 30u);
        if (c.in_order) {
            for (uint32_t n = 0; n < 30; n++)
                EXPECT_EQ(client.received[n], n);
        }
        // Each of the 30 datagrams is held twice, once on the way out and once on the way back.
        EXPECT_EQ(run.proxy.Stats().delayed, 60u);
    }
}

TEST(LossProxyTest, Arguments)
{
    struct Case {
        std::vector<const char *> args;
        const char *error; // null when the line is good
    };
    const Case cases[] = {
        {{"--listen", "27600", "--server", "127.0.0.1:27500", "--loss", "0.1", "--duplicate",
          "0.05", "--reorder", "0.2", "--delay", "40", "--jitter", "10", "--seed", "9", "--seconds",
          "30"},
         nullptr},
        {{"--server", "127.0.0.1:27500"}, "--listen PORT and --server HOST:PORT are required"},
        {{"--listen", "27600", "--server", "127.0.0.1"}, "bad value for --server: 127.0.0.1"},
        {{"--listen", "27600", "--server", "127.0.0.1:1", "--loss", "1.5"},
         "bad value for --loss: 1.5"},
        {{"--listen", "70000", "--server", "127.0.0.1:1"}, "bad value for --listen: 70000"},
        {{"--listen", "27600", "--server", "127.0.0.1:1", "--delay", "ten"},
         "bad value for --delay: ten"},
        {{"--listen", "27600", "--server", "127.0.0.1:1", "--seed"}, "--seed needs a value"},
        {{"--listen", "27600", "--server", "127.0.0.1:1", "--drop", "1"}, "unknown option --drop"},
    };
    for (const Case &c : cases) {
        // The parser is given a program name first, as in main, before the options of the case.
        std::vector<const char *> argv = {"korvath-lossproxy"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        LossProxyOptions options;
        std::string error;
        bool ok = LossProxy_ParseArguments(int(argv.size()), argv.data(), &options, &error);
        EXPECT_EQ(ok, c.error == nullptr) << error;
        if (c.error) {
            EXPECT_EQ(error, c.error);
        } else {
            // Only the first case is good, so these are the values from its line. The fractions
            // are compared exactly: the parsed text must give the same double as the literal.
            EXPECT_EQ(options.listen_port, 27600);
            EXPECT_TRUE(NET_SameAddress(options.server, Loopback(27500)));
            EXPECT_EQ(options.loss, 0.1);
            EXPECT_EQ(options.duplicate, 0.05);
            EXPECT_EQ(options.reorder, 0.2);
            EXPECT_EQ(options.delay_ms, 40);
            EXPECT_EQ(options.jitter_ms, 10);
            EXPECT_EQ(options.seed, 9u);
            EXPECT_EQ(options.seconds, 30);
        }
    }
}

TEST(LossProxyTest, TheProgramRelaysForItsTimeAndPrintsTheSummary)
{
    EchoServer echo;
    int probe = OpenLoopbackSocket(); // a port that was free a moment ago
    uint16_t port = ntohs(LocalAddress(probe).port);
    // Released so that the program can bind the same port.
    close(probe);
    std::string command = std::string(KORVATH_BINARY_DIR "/tools/korvath-lossproxy --listen ") +
                          std::to_string(port) + " --server " +
                          NET_AddressToString(echo.Address()) + " --seconds 1.5 --seed 4";
    FILE *program = popen(command.c_str(), "r");
    ASSERT_TRUE(program);
    char line[256];
    // Blocks until the program prints its first line, so the datagrams below are not sent to a
    // port that nobody has bound yet.
    ASSERT_TRUE(fgets(line, sizeof(line), program)); // printed once the port is bound
    EXPECT_EQ(std::string(line), "relaying port " + std::to_string(port) + " to " +
                                     NET_AddressToString(echo.Address()) + "\n");
    Client client(port);
    client.SendRange(0, 3);
    // Not fatal, so that the pipe is still read to its end and closed when an echo is missing.
    EXPECT_TRUE(client.ReceiveUntil(3));
    std::string rest;
    // Reads until the program closes its output, which it does on exiting after its 1.5 seconds.
    while (fgets(line, sizeof(line), program))
        rest += line;
    // pclose returns the wait status, and 0 means a normal exit with status 0.
    EXPECT_EQ(pclose(program), 0);
    EXPECT_EQ(rest,
              "clients to server: 3 received, 3 sent\n"
              "server to clients: 3 received, 3 sent\n"
              "dropped 0, duplicated 0, reordered 0, delayed 0, send failures 0, clients 1\n");
}
