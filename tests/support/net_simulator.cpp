/*
 * Stands in for the network between server and test clients, in the test's own time. Send asks the
 * loss model for each datagram's fate and queues the surviving copies with a delivery time;
 * Receive hands out those that are due. Attaching routes the server's outgoing packets into Send
 * through a global hook, so one simulator can be attached at a time.
 */
#include "support/net_simulator.h"

#include <algorithm>
#include <cstring>

#include "net/net_packet.h"
#include "net/udp_transport.h"

void NetSimulator::Queue(net_address_t from, net_address_t to, const uint8_t *data, int length,
                         double now, const LossCopy &copy)
{
    // With latency 0.05, jitter 0.01 and a reorder delay of 0.1, a reordered copy sent at 2.0 is
    // due at 2.16, behind a plain one sent at 2.05.
    double delay = config.latency + copy.jitter;
    if (copy.reordered) {
        delay += config.reorder_delay;
        stats_.reordered++;
    }
    // The bytes are copied, so the caller may reuse its buffer; the running order number settles
    // equal delivery times.
    SimulatedDatagram datagram{from, to, now + delay, next_order_++, {data, data + length}};
    queue_.push_back(std::move(datagram));
}

void NetSimulator::Send(net_address_t from, net_address_t to, const uint8_t *data, int length,
                        double now)
{
    stats_.sent++;
    LossVerdict verdict =
        model_.Decide({config.loss, config.duplicate, config.reorder, config.jitter});
    if (verdict.lost) {
        stats_.lost++;
        return;
    }
    if (verdict.copies > 1) stats_.duplicated++;
    for (int i = 0; i < verdict.copies; i++)
        Queue(from, to, data, length, now, verdict.copy[i]);
}

bool NetSimulator::Receive(net_address_t to, double now, SimulatedDatagram *out)
{
    // The queue is in sending order, not delivery order, hence the full scan. Each call yields one
    // datagram, so call until it returns false.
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

namespace
{
NetSimulator *attached;
net_address_t attached_from;
// Read afresh at each send, so the clock and the simulator must outlive the attachment.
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
    // The hook goes first, so no send can reach a null simulator.
    net_send_hook = nullptr;
    attached = nullptr;
}

void NetSimulator_LoadPacket(const SimulatedDatagram &datagram)
{
    // Longer datagrams are cut to the packet buffer's size.
    int length = std::min<int>(int(datagram.bytes.size()), net_packet.max_size);
    if (length > 0) memcpy(net_packet.data, datagram.bytes.data(), size_t(length));
    net_packet.cursize = length;
    net_packet.overflowed = 0;
    net_packet_from = datagram.from;
}
