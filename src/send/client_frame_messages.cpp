// The per-frame send: the level's broadcast data to every client in the level,
// then one datagram for each client that is due one and whose rate allows it.
#include "clients/back_buffers.h"
#include "clients/client_life.h"
#include "clients/pause.h"
#include "clients/server_static.h"
#include "common/msgbuf.h"
#include "common/wire.h"
#include "net/channel.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/client_frame_messages.h"
#include "send/entity_encoding.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/print.h"

#include <cstddef>

namespace
{

constexpr int FRAG_MESSAGE_SIZE = 4;
constexpr int FLOAT_MESSAGE_SIZE = 5;

bool InLevel(const client_record_t &client)
{
    return client.state == CLIENT_CONNECTED || client.state == CLIENT_SPAWNED;
}

// The description goes into the level's reliable buffer only whole; when it
// does not fit after this frame's other broadcasts it waits for the next
// frame, instead of over-running a buffer whose over-run stops the server.
void SV_BroadcastClientInfo(client_record_t *client)
{
    uint8_t store[MAX_DATAGRAM];
    msgbuf_t info;
    SZ_Init(&info, store, MAX_DATAGRAM, true);
    SV_WriteClientInfo(client, &info);
    msgbuf_t &all = sv.reliable_datagram;
    if (info.overflowed || all.cursize + info.cursize > all.max_size) return;
    client->send_info = 0;
    SZ_Write(&all, info.data, info.cursize);
}

void SV_AnnounceFrags(int slot, client_record_t *client)
{
    float frags = ED_Float(client->edict, FIELD_FRAGS);
    if (float(client->old_frags) == frags) return;
    int count = PR_FloatToInt(frags);
    for (client_record_t &to : server_static.clients) {
        if (!InLevel(to)) continue;
        SV_ReliableBegin(&to, server_frags, FRAG_MESSAGE_SIZE);
        SV_ReliableWriteByte(&to, slot);
        SV_ReliableWriteShort(&to, count);
    }
    client->old_frags = count;
}

// Where an optional float field of the player entities lies in every entity
// of the program: looked up by name on the first player of the frame.
struct optional_field_t {
    const char *name;
    bool looked_up;
    ptrdiff_t slot; // -1 when the program does not declare it
};

const slot_t *SV_OptionalField(edict_t *e, optional_field_t *field)
{
    if (!field->looked_up) {
        const slot_t *value = ED_FieldValueByName(e, field->name);
        field->slot = value ? value - ED_Fields(e) : -1;
        field->looked_up = true;
    }
    return field->slot < 0 ? nullptr : &ED_Fields(e)[field->slot];
}

// An optional float field of the player entity whose changes the client is
// told about: `last` holds the value it was last sent.
void SV_UpdateFieldValue(client_record_t *client, optional_field_t *field, float *last, int code)
{
    const slot_t *value = SV_OptionalField(client->edict, field);
    if (!value || value->f == *last) return;
    *last = value->f;
    SV_ReliableBegin(client, code, FLOAT_MESSAGE_SIZE);
    SV_ReliableWriteFloat(client, *last);
}

void SV_HandLevelBuffers()
{
    if (sv.datagram.overflowed) SZ_Clear(&sv.datagram);
    for (client_record_t &client : server_static.clients) {
        if (!InLevel(client)) continue;
        if (sv.reliable_datagram.cursize) {
            SV_ReliableReserve(&client, sv.reliable_datagram.cursize);
            SV_ReliableWriteBytes(&client, sv.reliable_datagram.data, sv.reliable_datagram.cursize);
        }
        if (client.state == CLIENT_SPAWNED && sv.datagram.cursize)
            SZ_Write(&client.datagram, sv.datagram.data, sv.datagram.cursize);
    }
    SZ_Clear(&sv.reliable_datagram);
    SZ_Clear(&sv.datagram);
}

void SV_DropOverflowedClient(client_record_t *client)
{
    SZ_Clear(&client->channel.message);
    SZ_Clear(&client->datagram);
    SV_BroadcastPrint(PRINT_HIGH, "%s overflowed\n", client->name);
    Con_Print("WARNING: reliable overflow for %s\n", client->name);
    SV_DisconnectClient(client, "overflow");
    client->send_message = 1;
    // The disconnect goes out now whatever the rate.
    client->channel.clear_time = 0;
}

// A channel whose sequence numbers are used up can send nothing more, not
// even the disconnect: the slot is freed at once.
void SV_DropExhaustedClient(client_record_t *client)
{
    Con_Print("%s:sequence numbers used up, %s dropped\n",
              NET_AddressToString(client->channel.remote), client->name);
    if (client->state != CLIENT_ZOMBIE) SV_DisconnectClient(client);
    client->state = CLIENT_FREE;
}

// The descriptions this client is owed, each once its stream takes it
// straight into the channel's message.
void SV_SendPendingInfo(client_record_t *client)
{
    for (int slot = 0; slot < MAX_CLIENTS && client->info_pending; slot++) {
        const uint32_t bit = 1u << slot;
        if (!(client->info_pending & bit)) continue;
        const client_record_t *described = &server_static.clients[slot];
        if (!SV_ReliableHasRoomNow(client, SV_ClientInfoSize(described))) return;
        SV_WriteClientInfoToClient(described, client);
        client->info_pending &= ~bit;
    }
}

void SV_ServeClient(client_record_t *client)
{
    if (client->channel.sequence_exhausted) {
        SV_DropExhaustedClient(client);
        return;
    }
    if (client->drop_requested) {
        SV_DisconnectClient(client);
        client->drop_requested = 0;
        return;
    }
    SV_DrainBackBuffers(client);
    SV_SendPendingPause(client);
    SV_SendPendingInfo(client);
    if (client->channel.message.overflowed) SV_DropOverflowedClient(client);
    if (!client->send_message) return;
    client->send_message = 0;
    if (!sv.paused && !Chan_CanPacket(&client->channel)) {
        client->choke_count++;
        return;
    }
    if (client->state == CLIENT_SPAWNED)
        SV_SendClientDatagram(client);
    else
        Chan_Transmit(&client->channel, 0, nullptr);
    if (client->channel.sequence_exhausted) SV_DropExhaustedClient(client);
}

} // namespace

void SV_DeferClientInfo(const client_record_t *client)
{
    const uint32_t bit = 1u << (client - server_static.clients);
    for (client_record_t &to : server_static.clients)
        if (InLevel(to)) to.info_pending |= bit;
}

bool SV_LevelBroadcastHasRoom(int size)
{
    const msgbuf_t &all = sv.reliable_datagram;
    if (!all.data || all.cursize + size > all.max_size) return false;
    for (const client_record_t &client : server_static.clients)
        if (InLevel(client) && !SV_ReliableHasRoomNow(&client, all.cursize + size)) return false;
    return true;
}

void SV_UpdateToReliableMessages()
{
    optional_field_t gravity{"gravity", false, -1}, maxspeed{"maxspeed", false, -1};
    for (int slot = 0; slot < MAX_CLIENTS; slot++) {
        client_record_t *client = &server_static.clients[slot];
        if (client->state != CLIENT_SPAWNED || !client->edict) continue;
        if (client->send_info) SV_BroadcastClientInfo(client);
        SV_AnnounceFrags(slot, client);
        SV_UpdateFieldValue(client, &gravity, &client->ent_gravity, server_entity_gravity);
        SV_UpdateFieldValue(client, &maxspeed, &client->max_speed, server_max_speed);
    }
    SV_HandLevelBuffers();
}

void SV_SendClientDatagram(client_record_t *client)
{
    uint8_t store[MAX_DATAGRAM];
    msgbuf_t msg;
    SZ_Init(&msg, store, MAX_DATAGRAM, true);

    SV_WriteClientdataToMessage(client, &msg);
    SV_WriteEntitiesToClient(client, &msg);
    if (client->datagram.overflowed)
        Con_Print("WARNING: datagram overflowed for %s\n", client->name);
    else
        SZ_Write(&msg, client->datagram.data, client->datagram.cursize);
    SZ_Clear(&client->datagram);

    if (Chan_CanReliable(&client->channel)) SV_UpdateClientStats(client);
    if (msg.overflowed) {
        Con_Print("WARNING: msg overflowed for %s\n", client->name);
        SZ_Clear(&msg);
    }
    Chan_Transmit(&client->channel, msg.cursize, msg.data);
}

void SV_SendClientMessages()
{
    // Without a level the broadcast buffers have no storage.
    if (sv.reliable_datagram.data) SV_UpdateToReliableMessages();
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        SV_ServeClient(&client);
    }
}

void SV_SendMessagesToAll()
{
    for (client_record_t &client : server_static.clients)
        if (client.state != CLIENT_FREE) client.send_message = 1;
    SV_SendClientMessages();
}
