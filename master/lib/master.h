// The master's state and its handling of every datagram: which servers are
// listed, which are being probed, and the list reply. Time is given by the
// caller (seconds on a steady clock), and everything the master sends or
// prints goes through the output, so that tests and benchmarks drive it in
// the process. All memory is taken when it is made.
#pragma once

#include <cstdint>
#include <vector>

#include "address_index.h"
#include "net/net_address.h"
#include "request_budget.h"

struct ms_settings_t {
    double period = 300;      // the servers' heartbeat period, seconds
    int missed_periods = 3;   // a server silent this many periods is dropped
    int max_servers = 100000; // listed servers
    int max_probes = 4096;    // status probes awaiting their reply
    double probe_wait = 2;    // seconds before a probe is sent again
    int probe_tries = 3;      // probes sent before a heartbeat is given up
    double budget_rate = 50;  // datagrams a second the master sends one address
    double budget_burst = 0;  // 0: enough for one full list of max_servers
    int budget_slots = 65536; // buckets of the per-address budget table
    double log_interval = 10; // seconds between two lines about ignored datagrams
};

class ms_output_t
{
  public:
    virtual ~ms_output_t() = default;
    virtual void Send(const uint8_t *data, int length, net_address_t to) = 0;
    // `count` datagrams, each `stride` bytes apart in `data`, to one address.
    virtual void SendMany(const uint8_t *data, int stride, const int *lengths, int count,
                          net_address_t to) = 0;
    virtual void Print(const char *line) = 0;
};

struct ms_counters_t {
    long heartbeats = 0;
    long farewells = 0;
    long list_requests = 0;
    long over_budget = 0;  // replies or probes not sent
    long ignored = 0;      // malformed, bad status replies, not probed
    long refused_full = 0; // heartbeats not probed: the list or the probe table was full
};

class ms_master_t
{
  public:
    ms_master_t(const ms_settings_t &settings, ms_output_t *output);

    void Datagram(net_address_t from, const uint8_t *data, int length, double now);
    // Probes sent again or given up, silent servers dropped. Call it at least
    // every second or so.
    void Tick(double now);

    int ListedCount() const { return int(listed_.size()); }
    int ProbeCount() const { return int(probes_.size()); }
    bool IsListed(net_address_t address) const { return listed_index_.Find(address) >= 0; }
    const ms_counters_t &Counters() const { return counters_; }

  private:
    struct probe_t {
        net_address_t address;
        double sent;
        int tries;
    };

    void Heartbeat(net_address_t from, double now);
    void Farewell(net_address_t from);
    void ProbeReply(net_address_t from, const uint8_t *data, int length, double now);
    void ListRequest(net_address_t from, double now);
    void Ping(net_address_t from, double now);
    void Ignored(net_address_t from, const char *what, double now);
    bool SendProbe(net_address_t to, double now);
    void SendDueProbes(double now);
    void List(net_address_t address, double now);
    void Unlist(int position, const char *why);
    void DropProbe(int position);
    void EncodeList();
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));

    ms_settings_t settings_;
    ms_output_t *output_;
    ms_request_budget_t budget_;
    // The listed servers, in two arrays of the same order.
    std::vector<net_address_t> listed_;
    std::vector<double> heard_; // time of each one's last heartbeat
    ms_address_index_t listed_index_;
    std::vector<probe_t> probes_;
    ms_address_index_t probe_index_;
    // The list reply, encoded again only after the list has changed.
    std::vector<uint8_t> list_datagrams_;
    std::vector<int> list_lengths_;
    int list_count_ = 0;
    bool list_stale_ = true;
    double next_expiry_ = 0;
    double next_probe_check_ = 0; // probes are looked at a few times a probe wait, not per datagram
    // The line about ignored datagrams: at most one per log_interval.
    double ignored_logged_ = -1e9;
    long ignored_unlogged_ = 0;
    ms_counters_t counters_;
};
