/*
 * Removes one client by userid, and prints a report on the server and its client slots. The report
 * starts with a summary taken from the latched statistics, then lists each slot that is not free.
 * Its layout follows redirect_mode: two short lines per client while output is redirected, one
 * wide line otherwise. Both layouts share the small helpers that work out frags, rate, drop and
 * the pending state, so a change to a helper shows in both. Text goes out through Con_Print.
 */
#include "console/client_list_commands.h"

#include <cstdlib>
#include <cstring>

#include "clients/client_life.h"
#include "clients/redirect.h"
#include "clients/server_static.h"
#include "common/event_log.h"
#include "console/command_table.h"
#include "console/player_commands.h"
#include "net/udp_transport.h"
#include "progs/edict.h"
#include "progs/progs.h"
#include "send/multicast.h"
#include "sys/print.h"

namespace
{

constexpr int STATUS_COLUMN = 16;

// A client without an edict counts as 0 frags; a fraction is cut off.
int Frags(const client_record_t &client)
{
    return client.edict ? int(ED_Float(client.edict, FIELD_FRAGS)) : 0;
}
// The interval is scaled by 1000 and truncated, so 0.25 prints as 250.
int Rate(const client_record_t &client)
{
    return int(client.channel.receive_interval * 1000);
}
float Drop(const client_record_t &client)
{
    // A channel that has received nothing has dropped nothing.
    if (client.channel.in_sequence == 0) return 0.0f;
    // Percentage of the incoming sequence number: 5 dropped at sequence 200 gives 2.5. The test
    // above also keeps the divisor from being 0.
    return 100.0f * float(client.channel.dropped_count) / float(client.channel.in_sequence);
}

// CONNECTING or ZOMBIE for a client that is not in the level yet; null otherwise.
const char *PendingState(const client_record_t &client)
{
    if (client.state == CLIENT_CONNECTED) return "CONNECTING\n";
    if (client.state == CLIENT_ZOMBIE) return "ZOMBIE\n";
    return nullptr;
}

// Text followed by blanks up to the column width; none when it is as wide or wider.
void PrintPadded(const char *text)
{
    Con_Print("%s", text);
    for (int i = int(std::strlen(text)); i < STATUS_COLUMN; i++)
        Con_Print(" ");
}

void SV_PrintStatusSummary()
{
    const server_stats_t &stats = server_static.stats;
    double total = stats.latched_active + stats.latched_idle;
    // Active share of the latched time, truncated: 1.5 active and 4.5 idle give 25. A total of 0
    // prints 0 instead of dividing by it.
    int cpu = total > 0 ? int(100 * stats.latched_active / total) : 0;
    Con_Print("net address      : %s\n", NET_AddressToString(net_local_address));
    Con_Print("cpu utilization  : %3i%%\n", cpu);
    Con_Print("avg response time: %i ms\n", int(stats.latched_active * 10));
    Con_Print("packets/frame    : %5.2f (%d)\n", stats.latched_packets * 0.01,
              PR_RuntimeStringCount());
}

// The listing for a remote requester: two short lines per client.
void SV_PrintNarrowStatus()
{
    Con_Print("name               userid frags\n");
    Con_Print("  address          rate ping drop\n");
    Con_Print("  ---------------- ---- ---- -----\n");
    for (const client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        Con_Print("%-16.16s  ", client.name);
        Con_Print("%6i %5i", client.userid, Frags(client));
        Con_Print(client.spectator ? " (s)\n" : "\n");
        Con_Print("  %-16.16s", NET_BaseAddressToString(client.channel.remote));
        // The pending text brings its own newline and ends the entry, so rate, ping and drop are
        // left out for a client not yet in the level.
        if (const char *pending = PendingState(client)) {
            Con_Print("%s", pending);
            continue;
        }
        Con_Print("%4i %4i %5.2f\n", Rate(client), SV_ClientPing(&client), double(Drop(client)));
    }
}

// The listing of the server's own console: one wide line per client.
void SV_PrintWideStatus()
{
    Con_Print("frags userid address         name            rate ping drop  kport\n");
    Con_Print("----- ------ --------------- --------------- ---- ---- ----- -----\n");
    for (const client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        Con_Print("%5i %6i ", Frags(client), client.userid);
        PrintPadded(NET_BaseAddressToString(client.channel.remote));
        PrintPadded(client.name);
        // Leaving here also skips the port and the spectator mark, which the narrow listing prints
        // before this test.
        if (const char *pending = PendingState(client)) {
            Con_Print("%s", pending);
            continue;
        }
        Con_Print("%4i %4i %3.1f %4i", Rate(client), SV_ClientPing(&client), double(Drop(client)),
                  client.channel.kport);
        Con_Print(client.spectator ? " (s)\n" : "\n");
    }
}

} // namespace

void SV_Kick_f()
{
    // atoi turns text without a leading number into 0, so such an argument is looked up as userid
    // 0.
    int userid = std::atoi(Cmd_Argv(1));
    client_record_t *client = SV_ClientByUserid(userid);
    if (!client) {
        Con_Print("Couldn't find user number %i\n", userid);
        return;
    }
    // The notices and the log entry use the client's record and connection, so the disconnect has
    // to come last.
    SV_BroadcastPrint(PRINT_HIGH, "%s was kicked\n", client->name);
    SV_ClientPrint(client, PRINT_HIGH, "You were kicked from the game\n");
    EventLog_Kick(client->name, client->userid);
    SV_DisconnectClient(client, "kick");
}

void SV_Status_f()
{
    SV_PrintStatusSummary();
    if (redirect_mode != REDIRECT_NONE)
        SV_PrintNarrowStatus();
    else
        SV_PrintWideStatus();
    Con_Print("\n");
}
