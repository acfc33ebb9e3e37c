#include "support/net_simulator.h"

#include <algorithm>
#include <cstring>

#include "net/net_packet.h"
#include "net/udp_transport.h"

double NetSimulator::Chance()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_);
}

void NetSimulator::Queue(net_address_t from, net_address_t to, const uint8_t *data, int length,
                         double now)
{
    double delay = config.latency;
    if (config.jitter > 0) delay += Chance() * config.jitter;
    if (config.reorder > 0 && Chance() < config.reorder) {
        delay += config.reorder_delay;
        stats_.reordered++;
    }
    SimulatedDatagram datagram{from, to, now + delay, next_order_++, {data, data + length}};
    queue_.push_back(std::move(datagram));
}

void NetSimulator::Send(net_address_t from, net_address_t to, const uint8_t *data, int length,
                        double now)
{
    stats_.sent++;
    if (config.loss > 0 && Chance() < config.loss) {
        stats_.lost++;
        return;
    }
    Queue(from, to, data, length, now);
    if (config.duplicate > 0 && Chance() < config.duplicate) {
        stats_.duplicated++;
        Queue(from, to, data, length, now);
    }
}

bool NetSimulator::Receive(net_address_t to, double now, SimulatedDatagram *out)
{
    auto best = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (!NET_SameAddress(it->to, to) || it->deliver_at > now) continue;
        if (best == queue_.end() || it->deliver_at < best->deliver_at ||
            (it->deliver_at == best->deliver_at && it->order < best->order))
            best = it;
    }
    if (best == queue_.end()) return false;
    *out = std::move(*best);
    queue_.erase(best);
    stats_.delivered++;
    return true;
}

namespace {
NetSimulator *attached;
net_address_t attached_from;
const double *attached_clock;

void SendThroughSimulator(int length, const uint8_t *data, net_address_t to)
{
    attached->Send(attached_from, to, data, length, *attached_clock);
}
} // namespace

void NetSimulator_Attach(NetSimulator *simulator, net_address_t server_address, const double *clock)
{
    attached = simulator;
    attached_from = server_address;
    attached_clock = clock;
    net_send_hook = SendThroughSimulator;
}

void NetSimulator_Detach()
{
    net_send_hook = nullptr;
    attached = nullptr;
}

void NetSimulator_LoadPacket(const SimulatedDatagram &datagram)
{
    int length = std::min<int>(int(datagram.bytes.size()), net_packet.max_size);
    if (length > 0) memcpy(net_packet.data, datagram.bytes.data(), size_t(length));
    net_packet.cursize = length;
    net_packet.overflowed = 0;
    net_packet_from = datagram.from;
}
