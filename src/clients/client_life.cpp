// The client life cycle: admission, disconnection, time-outs and zombies,
// the ping average and the description of a client sent to all others.
#include "clients/back_buffers.h"
#include "clients/client_life.h"
#include "clients/client_program.h"
#include "clients/pause.h"
#include "clients/server_static.h"
#include "common/event_log.h"
#include "console/server_variables.h"
#include "net/channel.h"
#include "net/request_budgets.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/clock.h"
#include "sys/print.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

// The last userid given out. It is raised before use, so the first client after a reset gets 1.
int next_userid;
// The record being built for a connect request before it gets a slot.
client_record_t scratch;

// Bytes of the description message besides the userinfo text.
constexpr int CLIENT_INFO_FIXED_SIZE = 24;

int SlotOf(const client_record_t *client)
{
    return int(client - server_static.clients);
}

// The request's userinfo, at most 195 characters; without "sv_highchars"
// only the bytes 32 to 127 are kept.
void CopyUserinfo(char *to, const char *from)
{
    bool high_chars = sv_highchars.value != 0.0f;
    int length = 0;
    for (const char *s = from; *s && length < MAX_USERINFO_STRING - 1; s++) {
        auto c = static_cast<unsigned char>(*s);
        // Bytes left out here do not count towards the length limit. The unsigned cast above
        // matters: as signed chars, bytes over 127 would compare as negative.
        if (!high_chars && (c < 32 || c > 127)) continue;
        to[length++] = char(c);
    }
    to[length] = 0;
}

// The slot of an earlier connection from the same machine and client: the
// same base address, and the same kport or the same port.
client_record_t *PreviousConnection(const net_address_t &from, int kport)
{
    for (client_record_t &client : server_static.clients) {
        // Zombies are matched too, since only free slots are passed over.
        if (client.state == CLIENT_FREE) continue;
        if (!NET_SameBaseAddress(client.channel.remote, from)) continue;
        if (client.channel.kport == kport || client.channel.remote.port == from.port)
            return &client;
    }
    return nullptr;
}

// Holds "maxclients" and "maxspectators" to 32 slots together.
void ClampSlotLimits()
{
    if (maxclients.value > MAX_CLIENTS) Cvar_SetValue("maxclients", MAX_CLIENTS);
    if (maxspectators.value > MAX_CLIENTS) Cvar_SetValue("maxspectators", MAX_CLIENTS);
    // Player slots take precedence: with maxclients 24 and maxspectators 16 the sum of 40 is over
    // 32, so maxspectators becomes 8.
    if (maxclients.value + maxspectators.value > MAX_CLIENTS)
        Cvar_SetValue("maxspectators", MAX_CLIENTS - maxclients.value);
}

// Zombies count as occupants until their slot is freed. The limits are clamped before the
// comparison, so a setting that is too high never lets in more than the table holds.
bool ServerIsFull(bool spectator)
{
    int spectators = 0, players = 0;
    for (const client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        if (client.spectator)
            spectators++;
        else
            players++;
    }
    ClampSlotLimits();
    if (spectator) return spectators >= int(maxspectators.value);
    return players >= int(maxclients.value);
}

client_record_t *FirstFreeSlot()
{
    for (client_record_t &client : server_static.clients)
        if (client.state == CLIENT_FREE) return &client;
    return nullptr;
}

void SetUpSlot(client_record_t *client, const net_address_t &from, int kport, bool spectator)
{
    Chan_Setup(&client->channel, from, kport);
    client->spectator = spectator;
    SZ_Init(&client->datagram, client->datagram_store, MAX_DATAGRAM, true);
    client->state = CLIENT_CONNECTED;
    client->signon_progress_time = realtime;
    client->edict = sv.edicts ? EDICT_NUM(SlotOf(client) + 1) : nullptr;
    SV_ReadUserinfo(client);
    client->say_head = 0;
    client->locked_until = 0;
    memset(client->say_times, 0, sizeof(client->say_times));

    PR_ExecuteProgram(PR_GlobalInt(GLOBAL_SET_NEW_PARMS_FN));
    SV_SaveSpawnParmsOf(client);

    EventLog_Connect(client->name, client->userid, NET_AddressToString(from), client->spectator);
    if (client->spectator)
        Con_Print("Spectator %s connected\n", client->name);
    else
        Con_DevPrint("Client %s connected\n", client->name);
    client->send_info = 1;
}

// Takes the pointer by reference so that the record's field is cleared, and a second disconnect
// does not close the same file twice.
void CloseFile(FILE *&file)
{
    if (file) fclose(file);
    file = nullptr;
}

// The level's reliable broadcast buffer does not grow; an announcement that
// would over-run it within one frame is left out rather than stopping the
// server (clients learn the slot's state with its next description).
void AnnounceToAll(const client_record_t *client)
{
    msgbuf_t *all = &sv.reliable_datagram;
    if (!all->data) return;
    // SV_DisconnectClient has emptied the userinfo by now, so its announcement needs just the 24
    // fixed bytes.
    int needed = int(strlen(client->userinfo)) + CLIENT_INFO_FIXED_SIZE;
    if (all->cursize + needed > all->max_size) {
        Con_Print("SV_DisconnectClient: no room to announce slot %d\n", SlotOf(client));
        return;
    }
    SV_WriteClientInfo(client, all);
}

// A connection that keeps its slot alive but does not sign on: no sign-on
// command and no download block asked for in "sv_signon_timeout" seconds.
double SignOnDueIn(const client_record_t &client)
{
    return client.signon_progress_time + double(sv_signon_timeout.value) - realtime;
}

bool SignOnStalled(const client_record_t &client)
{
    return client.state == CLIENT_CONNECTED && sv_signon_timeout.value > 0 &&
           SignOnDueIn(client) < 0;
}

} // namespace

void SV_ResetClientLife()
{
    next_userid = 0;
}

void SV_AdmitClient(const net_address_t &from, int kport, const char *userinfo, bool spectator)
{
    memset(&scratch, 0, sizeof(scratch));
    scratch.userid = ++next_userid;
    CopyUserinfo(scratch.userinfo, userinfo);

    if (client_record_t *previous = PreviousConnection(from, kport)) {
        if (previous->state == CLIENT_CONNECTED) {
            SV_SenderPrint("%s:dup connect\n", NET_AddressToString(from));
            next_userid--;
            return;
        }
        Con_Print("%s:reconnect\n", NET_AddressToString(from));
        SV_DisconnectClient(previous);
    }

    if (ServerIsFull(spectator)) {
        SV_SenderPrint("%s:full connect\n", NET_AddressToString(from));
        EventLog_Refusal(NET_AddressToString(from), "server full");
        Chan_OutOfBandPrint(from, "%c\nserver is full\n\n", 'n');
        return;
    }
    client_record_t *client = FirstFreeSlot();
    if (!client) {
        Con_Print("WARNING: miscounted available clients\n");
        return;
    }

    *client = scratch;
    static const uint8_t accept[] = {'j'};
    Chan_OutOfBand(from, sizeof(accept), accept);
    SetUpSlot(client, from, kport, spectator);
}

void SV_DisconnectClient(client_record_t *client, const char *why)
{
    EventLog_Leave(client->name, client->userid,
                   client->edict ? int(ED_Float(client->edict, FIELD_FRAGS)) : client->old_frags,
                   why);
    MSG_WriteByte(&client->channel.message, server_disconnect);

    if (client->state == CLIENT_SPAWNED && client->edict) {
        if (!client->spectator)
            SV_RunEntityFunction(PR_GlobalInt(GLOBAL_CLIENT_DISCONNECT_FN), client->edict, false);
        else if (spectator_disconnect_fn)
            SV_RunEntityFunction(spectator_disconnect_fn, client->edict, false);
    }

    Con_Print(client->spectator ? "Spectator %s removed\n" : "Client %s removed\n", client->name);

    CloseFile(client->download_file);
    CloseFile(client->upload_file);
    client->upload_name[0] = 0;

    client->state = CLIENT_ZOMBIE;
    client->connection_started = realtime;
    client->old_frags = 0;
    if (client->edict) ED_Float(client->edict, FIELD_FRAGS) = 0;
    client->name[0] = 0;
    memset(client->userinfo, 0, sizeof(client->userinfo));

    AnnounceToAll(client);
}

void SV_DropTimedOutClients()
{
    float limit = float(realtime - timeout.value);
    int players = 0;
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_CONNECTED || client.state == CLIENT_SPAWNED) {
            if (!client.spectator) players++;
            if (client.channel.last_received_time < limit) {
                SV_BroadcastPrint(PRINT_HIGH, "%s timed out\n", client.name);
                SV_DisconnectClient(&client, "time-out");
                client.state = CLIENT_FREE; // no zombie phase
            } else if (SignOnStalled(client)) {
                Con_Print("%s:no sign-on progress for %d seconds, %s dropped\n",
                          NET_AddressToString(client.channel.remote), int(sv_signon_timeout.value),
                          client.name);
                SV_DisconnectClient(&client, "time-out");
            }
        }
        if (client.state == CLIENT_ZOMBIE &&
            realtime - client.connection_started > zombietime.value)
            client.state = CLIENT_FREE;
    }
    if (sv.paused && !players) SV_TogglePause("Pause released since no players are left.\n");
}

double SV_TimeOutDueIn()
{
    double due = HUGE_VAL;
    for (const client_record_t &client : server_static.clients) {
        double in = HUGE_VAL;
        if (client.state == CLIENT_CONNECTED || client.state == CLIENT_SPAWNED) {
            // The test above narrows realtime - timeout to a float, which can
            // round it up by half a float step: the due time is put earlier by
            // a whole step of the larger magnitude.
            double limit = double(client.channel.last_received_time) + double(timeout.value);
            double step = (std::fabs(limit) + std::fabs(double(timeout.value))) * FLT_EPSILON;
            in = limit - step - realtime;
            if (client.state == CLIENT_CONNECTED && sv_signon_timeout.value > 0)
                in = std::fmin(in, SignOnDueIn(client));
        } else if (client.state == CLIENT_ZOMBIE) {
            in = client.connection_started + double(zombietime.value) - realtime;
        }
        if (in < due) due = in;
    }
    return due;
}

bool SV_ClientsHaveFrameWork()
{
    for (const client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        // A description waits for its client to be spawned: until then it
        // is no work for the frame. A pending pause state or description
        // waits for room that only a datagram from that client (its
        // acknowledgement) can make, and that datagram wakes a frame itself.
        bool info_due = client.send_info && client.state == CLIENT_SPAWNED;
        if (client.send_message || client.drop_requested || info_due ||
            client.back_buffer_count > 0 || client.channel.message.overflowed)
            return true;
    }
    return false;
}

int SV_ClientPing(const client_record_t *client)
{
    float total = 0;
    int count = 0;
    for (const client_frame_t &frame : client->frames) {
        if (frame.ping_time > 0) {
            total += frame.ping_time;
            count++;
        }
    }
    return count ? int(total / float(count) * 1000) : 9999;
}

// The fixed parts take 4, 4, 3, 6 and 6 bytes, and the string's terminator one more: 24, the value
// of CLIENT_INFO_FIXED_SIZE. A field added here must be added there, or the room checks of both
// callers fall short.
void SV_WriteClientInfo(const client_record_t *client, msgbuf_t *buffer)
{
    int slot = SlotOf(client);
    MSG_WriteByte(buffer, server_frags);
    MSG_WriteByte(buffer, slot);
    MSG_WriteShort(buffer, client->old_frags);

    MSG_WriteByte(buffer, server_ping);
    MSG_WriteByte(buffer, slot);
    MSG_WriteShort(buffer, SV_ClientPing(client));

    MSG_WriteByte(buffer, server_packet_loss);
    MSG_WriteByte(buffer, slot);
    MSG_WriteByte(buffer, client->loss_percent);

    MSG_WriteByte(buffer, server_enter_time);
    MSG_WriteByte(buffer, slot);
    MSG_WriteFloat(buffer, float(realtime - client->connection_started));

    char info[MAX_USERINFO_STRING];
    // Works on a copy, because the keys starting with '_' are removed in place and must stay in
    // the client's own record. The text sent can therefore be shorter than the userinfo the
    // callers measured, not longer.
    memcpy(info, client->userinfo, sizeof(info));
    info[sizeof(info) - 1] = 0;
    Info_RemoveKeysWithPrefix(info, '_');
    MSG_WriteByte(buffer, server_user_info);
    MSG_WriteByte(buffer, slot);
    MSG_WriteLong(buffer, client->userid);
    MSG_WriteString(buffer, info);
}

int SV_ClientInfoSize(const client_record_t *client)
{
    return int(strlen(client->userinfo)) + CLIENT_INFO_FIXED_SIZE;
}

void SV_WriteClientInfoToClient(const client_record_t *client, client_record_t *to)
{
    SV_ReliableReserve(to, SV_ClientInfoSize(client));
    if (to->back_buffer_count) {
        SV_WriteClientInfo(client, &to->back_buffer);
        SV_ReliableFinish(to);
    } else {
        SV_WriteClientInfo(client, &to->channel.message);
    }
}
