// A UDP relay between clients and a server that loses, duplicates, reorders
// and delays datagrams in both directions, with the decisions drawn from a
// seed, so that soak tests can run the real server over real sockets.
//
// Each client address gets its own upstream socket, so the server sees every
// client as a distinct address and port, as behind a NAT. Every client's two
// directions draw from generators of their own (seeded from the seed and the
// client's number in order of arrival), so a run whose datagrams arrive in the
// same order per client makes the same decisions, whatever the interleaving.
//
// A reordered datagram is held back until the next datagram of its client and
// direction has gone out (it then follows that one), or at most
// LOSS_PROXY_HOLD_MS past its due time when no other datagram comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "loss_model.h"
#include "net/net_address.h"

constexpr int LOSS_PROXY_HOLD_MS = 100;
constexpr int LOSS_PROXY_MAX_CLIENTS = 256;

struct LossProxyOptions {
    uint16_t listen_port = 0; // host order; 0 binds any free port
    net_address_t server{};
    double loss = 0.0;
    double duplicate = 0.0;
    double reorder = 0.0;
    double delay_ms = 0.0;
    double jitter_ms = 0.0;
    uint32_t seed = 1;
    double seconds = 0.0; // how long the program runs; 0 until it is stopped
};

struct LossProxyStats {
    uint64_t from_clients = 0; // datagrams received from clients
    uint64_t to_server = 0;    // datagrams sent on to the server
    uint64_t from_server = 0;
    uint64_t to_clients = 0;
    uint64_t dropped = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t delayed = 0;       // copies held for a delay or jitter above zero
    uint64_t send_failures = 0; // copies the socket layer refused
    uint64_t clients = 0;
};

// "--listen PORT --server HOST:PORT [--loss P] [--duplicate P] [--reorder P]
// [--delay MS] [--jitter MS] [--seed N] [--seconds S]"; false with a message.
bool LossProxy_ParseArguments(int argc, const char *const *argv, LossProxyOptions *options,
                              std::string *error);

// One line per direction and one for the decisions.
std::string LossProxy_Summary(const LossProxyStats &stats);

class LossProxy
{
  public:
    LossProxy();
    ~LossProxy();
    LossProxy(const LossProxy &) = delete;
    LossProxy &operator=(const LossProxy &) = delete;

    // Binds the listening socket; false with a message.
    bool Open(const LossProxyOptions &options, std::string *error);
    // The listening port in host order.
    uint16_t Port() const;
    // One round of the event loop: waits at most max_wait_ms for a socket or
    // the next datagram that falls due, then relays what there is.
    void Step(int max_wait_ms);
    // Steps until stop is set, or until `seconds` have passed when above zero.
    void Run(const std::atomic<bool> &stop, double seconds);
    // May be read from another thread while the proxy runs.
    LossProxyStats Stats() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The program: parses the arguments, relays until the time is up or SIGINT or
// SIGTERM arrives, prints the summary to out; the exit status.
int LossProxy_Main(int argc, const char *const *argv, FILE *out, FILE *err);
