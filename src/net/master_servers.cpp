#include "net/master_servers.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "clients/server_static.h"
#include "console/command_table.h"
#include "net/udp_transport.h"
#include "sys/clock.h"
#include "sys/print.h"

namespace
{

net_address_t masters[MAX_MASTERS];

int CountActiveClients()
{
    int count = 0;
    for (const client_record_t &client : server_static.clients)
        if (client.state == CLIENT_CONNECTED || client.state == CLIENT_SPAWNED) count++;
    return count;
}

// Sends text to every master that is set, with the heartbeat line for each.
void SendToMasters(const char *text)
{
    for (const net_address_t &master : masters) {
        if (master.port == 0) continue;
        Con_Print("Sending heartbeat to %s\n", NET_AddressToString(master));
        // strlen leaves the terminating zero out of the datagram.
        NET_SendPacket(int(strlen(text)), text, master);
    }
}

} // namespace

void SV_InitMasterCommands()
{
    Cmd_AddCommand("setmaster", SV_SetMaster_f);
    Cmd_AddCommand("heartbeat", SV_Heartbeat_f);
}

void SV_ClearMasters()
{
    memset(masters, 0, sizeof(masters));
}

const net_address_t *SV_MasterEntry(int index)
{
    return &masters[index];
}

void SV_SetMaster_f()
{
    SV_ClearMasters();
    // Arguments beyond the eighth find no entry and are not stored.
    for (int i = 1, stored = 0; i < Cmd_Argc() && stored < MAX_MASTERS; i++) {
        net_address_t address{};
        if (strcmp(Cmd_Argv(i), "none") == 0 || !NET_StringToAddress(Cmd_Argv(i), &address)) {
            Con_Print("Setting nomaster mode.\n");
            return;
        }
        // A stored master must have a nonzero port, or SendToMasters would take its entry for an
        // empty one.
        if (address.port == 0) address.port = htons(MASTER_PORT);
        masters[stored++] = address;
        Con_Print("Master server at %s\n", NET_AddressToString(address));
        Con_Print("Sending a ping.\n");
        const uint8_t ping[2] = {'k', 0};
        NET_SendPacket(2, ping, address);
    }
    // A time far in the past makes the next SV_MasterHeartbeat send: at realtime 10 the difference
    // is 100009, well over 300.
    server_static.last_heartbeat = -99999;
}

void SV_Heartbeat_f()
{
    server_static.last_heartbeat = -9999;
}

double SV_HeartbeatDueIn()
{
    return server_static.last_heartbeat + HEARTBEAT_SECONDS - realtime;
}

void SV_MasterHeartbeat()
{
    if (realtime - server_static.last_heartbeat < HEARTBEAT_SECONDS) return;
    // Set even when no master is stored, so the sequence number still rises once per interval.
    server_static.last_heartbeat = realtime;
    int active = CountActiveClients();
    server_static.heartbeat_sequence++;
    char text[64];
    snprintf(text, sizeof(text), "%c\n%i\n%i\n", 'a', server_static.heartbeat_sequence, active);
    SendToMasters(text);
}

void SV_MasterShutdown()
{
    char text[8];
    snprintf(text, sizeof(text), "%c\n", 'C');
    SendToMasters(text);
}
