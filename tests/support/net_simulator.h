// An in-process network between endpoints: loss, duplication, reordering and
// delay, each settable, all drawn from one seeded generator (the loss model
// the UDP loss proxy uses too) so that a run can be repeated exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "loss_model.h"
#include "net/net_address.h"

struct NetSimulatorConfig {
    double loss = 0.0;          // chance that a datagram is lost
    double duplicate = 0.0;     // chance that a datagram is delivered twice
    double reorder = 0.0;       // chance that a datagram is held back by reorder_delay
    double latency = 0.0;       // seconds every datagram takes
    double jitter = 0.0;        // extra seconds, uniform in [0, jitter)
    double reorder_delay = 0.1; // seconds a reordered datagram is held back
};

struct SimulatedDatagram {
    net_address_t from;
    net_address_t to;
    double deliver_at;
    uint64_t order; // ties keep the order of sending
    std::vector<uint8_t> bytes;
};

struct NetSimulatorStats {
    int sent = 0;
    int lost = 0;
    int duplicated = 0;
    int reordered = 0;
    int delivered = 0;
};

class NetSimulator
{
  public:
    explicit NetSimulator(uint32_t seed) : model_(seed) {}

    NetSimulatorConfig config;

    void Send(net_address_t from, net_address_t to, const uint8_t *data, int length, double now);
    // The earliest datagram for `to` that is due at `now`; false when none is.
    bool Receive(net_address_t to, double now, SimulatedDatagram *out);
    size_t InFlight() const { return queue_.size(); }
    const NetSimulatorStats &Stats() const { return stats_; }

  private:
    void Queue(net_address_t from, net_address_t to, const uint8_t *data, int length, double now,
               const LossCopy &copy);

    LossModel model_;
    std::vector<SimulatedDatagram> queue_;
    uint64_t next_order_ = 0;
    NetSimulatorStats stats_;
};

// Puts a simulator behind NET_SendPacket: every datagram the server sends
// enters it from server_address at the time *clock. Detach restores the socket.
void NetSimulator_Attach(NetSimulator *simulator, net_address_t server_address,
                         const double *clock);
void NetSimulator_Detach();

// Copies a datagram into net_packet and net_packet_from, as NET_GetPacket
// would (net_packet must have its storage).
void NetSimulator_LoadPacket(const SimulatedDatagram &datagram);
