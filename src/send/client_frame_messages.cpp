#include "send/client_frame_messages.h"

#include "clients/back_buffers.h"
#include "common/msgbuf.h"
#include "host/server_static.h"
#include "progs/level_state.h"

namespace {

bool InLevel(const client_record_t &client)
{
    return client.state == CLIENT_CONNECTED || client.state == CLIENT_SPAWNED;
}

} // namespace

void SV_UpdateToReliableMessages()
{
    // Per-client notices (descriptions, frags, gravity and speed changes) are
    // written here first once the client life cycle exists.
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

void SV_SendClientMessages()
{
    // Without a level the broadcast buffers have no storage.
    if (sv.reliable_datagram.data) SV_UpdateToReliableMessages();
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        SV_DrainBackBuffers(&client);
    }
}
