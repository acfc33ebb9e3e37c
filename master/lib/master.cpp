/*
 * Turns each classified datagram into a change of the server list, a probe or a reply. An unknown
 * address that sends a heartbeat enters probes_, and a valid status reply moves it to listed_,
 * where further heartbeats refresh its time in heard_. Tick does what depends on time alone: it
 * repeats or drops unanswered probes and removes silent servers. Both arrays are dense, and their
 * indexes must be updated with every append or swap. What goes out to an address is first charged
 * to that address in budget_.
 */
#include "master.h"

#include <cstdarg>
#include <cstdio>

#include "master_protocol.h"

namespace
{

const uint8_t STATUS_PROBE[] = {0xff, 0xff, 0xff, 0xff, 's', 't', 'a', 't', 'u', 's'};
const uint8_t PING_REPLY[] = {0xff, 0xff, 0xff, 0xff, 'l'};

double BudgetBurst(const ms_settings_t &settings)
{
    if (settings.budget_burst > 0) return settings.budget_burst;
    return MS_ListDatagrams(settings.max_servers);
}

} // namespace

// The vectors get their full room here, so appending within the two limits does not reallocate.
// The list buffers are sized for max_servers, the longest list EncodeList can meet.
ms_master_t::ms_master_t(const ms_settings_t &settings, ms_output_t *output)
    : settings_(settings), output_(output),
      budget_(settings.budget_slots, settings.budget_rate, BudgetBurst(settings)),
      listed_index_(settings.max_servers), probe_index_(settings.max_probes)
{
    listed_.reserve(size_t(settings.max_servers));
    heard_.reserve(size_t(settings.max_servers));
    probes_.reserve(size_t(settings.max_probes));
    int datagrams = MS_ListDatagrams(settings.max_servers);
    list_datagrams_.resize(size_t(datagrams) * MASTER_LIST_DATAGRAM_MAX);
    list_lengths_.resize(size_t(datagrams));
}

// A line longer than 255 characters is cut, since vsnprintf keeps within the buffer and ends it
// with a zero.
void ms_master_t::Print(const char *format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    output_->Print(line);
}

void ms_master_t::Datagram(net_address_t from, const uint8_t *data, int length, double now)
{
    switch (MS_Classify(data, length)) {
    case MS_HEARTBEAT:
        return Heartbeat(from, now);
    case MS_FAREWELL:
        return Farewell(from);
    case MS_LIST_REQUEST:
        return ListRequest(from, now);
    case MS_PING:
        return Ping(from, now);
    case MS_PRINTED_TEXT:
        return ProbeReply(from, data, length, now);
    case MS_OTHER_OUT_OF_BAND:
        return;
    case MS_MALFORMED:
        return Ignored(from, "malformed", now);
    }
}

// A heartbeat keeps a listed server; from any other address it starts a
// status probe, and only the probe's reply lists the address.
void ms_master_t::Heartbeat(net_address_t from, double now)
{
    counters_.heartbeats++;
    int position = listed_index_.Find(from);
    if (position >= 0) {
        heard_[size_t(position)] = now;
        return;
    }
    if (probe_index_.Find(from) >= 0) return; // its probe is on the way
    // A probe holds its place in the list, so that its reply always finds room.
    if (ListedCount() + ProbeCount() >= settings_.max_servers ||
        ProbeCount() >= settings_.max_probes) {
        counters_.refused_full++;
        return Ignored(from, "not probed (the server list or the probe table is full)", now);
    }
    // A probe refused by the budget leaves no entry behind, so a later heartbeat can try again.
    if (!SendProbe(from, now)) return;
    // The count before the append is the position the new entry will get, so the index is filled
    // first.
    probe_index_.Insert(from, ProbeCount());
    probes_.push_back(probe_t{from, now, 1});
}

bool ms_master_t::SendProbe(net_address_t to, double now)
{
    if (!budget_.Take(to, 1, now)) {
        counters_.over_budget++;
        return false;
    }
    output_->Send(STATUS_PROBE, sizeof(STATUS_PROBE), to);
    return true;
}

// An address is either listed or being probed, so a listed one needs no search among the probes.
void ms_master_t::Farewell(net_address_t from)
{
    counters_.farewells++;
    int position = listed_index_.Find(from);
    if (position >= 0) return Unlist(position, "farewell");
    int probe = probe_index_.Find(from);
    if (probe >= 0) DropProbe(probe);
}

void ms_master_t::ProbeReply(net_address_t from, const uint8_t *data, int length, double now)
{
    int probe = probe_index_.Find(from);
    if (probe < 0) return; // a late or repeated reply, or one nobody asked for
    // The probe goes before the reply is judged: a bad reply ends the attempt, and a good one
    // gives the place held by the probe to the new listing, which keeps the sum of both counts
    // within max_servers.
    DropProbe(probe);
    if (!MS_IsStatusReply(data, length)) return Ignored(from, "bad status reply", now);
    List(from, now);
}

void ms_master_t::List(net_address_t address, double now)
{
    listed_index_.Insert(address, ListedCount());
    listed_.push_back(address);
    heard_.push_back(now);
    list_stale_ = true;
    Print("Listed %s (%i listed)\n", NET_AddressToString(address), ListedCount());
}

// The last server takes the place of the one removed.
void ms_master_t::Unlist(int position, const char *why)
{
    // A copy, because its place in the array is overwritten or removed before the address is
    // printed.
    net_address_t gone = listed_[size_t(position)];
    listed_index_.Erase(gone);
    int last = ListedCount() - 1;
    // With 5 servers and position 1 removed, the entry at 4 moves to 1 and its index entry
    // follows. Removing the last one needs no move.
    if (position != last) {
        listed_[size_t(position)] = listed_[size_t(last)];
        heard_[size_t(position)] = heard_[size_t(last)];
        listed_index_.Move(listed_[size_t(position)], position);
    }
    listed_.pop_back();
    heard_.pop_back();
    list_stale_ = true;
    Print("Removed %s (%s; %i listed)\n", NET_AddressToString(gone), why, ListedCount());
}

void ms_master_t::DropProbe(int position)
{
    probe_index_.Erase(probes_[size_t(position)].address);
    int last = ProbeCount() - 1;
    if (position != last) {
        probes_[size_t(position)] = probes_[size_t(last)];
        probe_index_.Move(probes_[size_t(position)].address, position);
    }
    probes_.pop_back();
}

void ms_master_t::EncodeList()
{
    list_count_ = MS_ListDatagrams(ListedCount());
    for (int i = 0; i < list_count_; i++)
        list_lengths_[size_t(i)] =
            MS_EncodeListDatagram(listed_.data(), ListedCount(), i,
                                  list_datagrams_.data() + size_t(i) * MASTER_LIST_DATAGRAM_MAX);
    list_stale_ = false;
}

// The sender pays one token for each datagram of the reply.
void ms_master_t::ListRequest(net_address_t from, double now)
{
    counters_.list_requests++;
    // The encoding comes before the charge because it sets list_count_, the price of the reply.
    // Requests that arrive while the list is unchanged share the same bytes.
    if (list_stale_) EncodeList();
    if (!budget_.Take(from, list_count_, now)) {
        counters_.over_budget++;
        return;
    }
    output_->SendMany(list_datagrams_.data(), MASTER_LIST_DATAGRAM_MAX, list_lengths_.data(),
                      list_count_, from);
}

void ms_master_t::Ping(net_address_t from, double now)
{
    if (!budget_.Take(from, 1, now)) {
        counters_.over_budget++;
        return;
    }
    output_->Send(PING_REPLY, sizeof(PING_REPLY), from);
}

// One line per log_interval at most, counting what it did not print.
void ms_master_t::Ignored(net_address_t from, const char *what, double now)
{
    counters_.ignored++;
    // With an interval of 10 seconds and a line at time 0, datagrams ignored at 3 and 7 are only
    // counted, and one at 12 prints with "2 more". The first is printed because ignored_logged_
    // starts far in the past.
    if (now - ignored_logged_ < settings_.log_interval) {
        ignored_unlogged_++;
        return;
    }
    if (ignored_unlogged_ > 0)
        Print("Ignored a datagram from %s: %s (and %li more since the last such line)\n",
              NET_AddressToString(from), what, ignored_unlogged_);
    else
        Print("Ignored a datagram from %s: %s\n", NET_AddressToString(from), what);
    ignored_logged_ = now;
    ignored_unlogged_ = 0;
}

void ms_master_t::Tick(double now)
{
    if (now >= next_probe_check_) {
        // A probe_wait of 2 seconds gives a check every 0.2 seconds at most, so a repeat may go
        // out slightly late.
        next_probe_check_ = now + settings_.probe_wait / 10;
        SendDueProbes(now);
    }
    if (now < next_expiry_) return;
    double silence = settings_.period * settings_.missed_periods;
    // The default 300 * 3 = 900 seconds of silence is checked once a second; a limit of 3 seconds
    // is checked every 0.3.
    next_expiry_ = now + (silence < 10 ? silence / 10 : 1);
    // Backwards, since Unlist fills position i with the last entry, which this loop has already
    // checked.
    for (int i = ListedCount() - 1; i >= 0; i--)
        if (now - heard_[size_t(i)] > silence) Unlist(i, "no heartbeat");
}

void ms_master_t::SendDueProbes(double now)
{
    // Backwards, so that the entry moved into a dropped one's place has been seen.
    for (int i = ProbeCount() - 1; i >= 0; i--) {
        probe_t &probe = probes_[size_t(i)];
        if (now - probe.sent < settings_.probe_wait) continue;
        // tries counts the first probe too: with probe_tries at 3 there are two repeats, and the
        // entry is dropped one wait after the last. A repeat the budget refuses also ends the
        // probe.
        if (probe.tries >= settings_.probe_tries || !SendProbe(probe.address, now)) {
            // The reference above may now name another entry or none, so it is not used after this
            // call.
            DropProbe(i);
            continue;
        }
        probe.sent = now;
        probe.tries++;
    }
}
