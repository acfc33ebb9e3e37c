// The last words to every client in the level, on "quit" and on SV_Error.
#include "clients/server_static.h"
#include "common/msgbuf.h"
#include "common/wire.h"
#include "host/host.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "send/message_codes.h"
#include "send/multicast.h"

void SV_BroadcastFinalMessage(const char *text)
{
    // The receive buffer serves as scratch: nothing else is read or sent now.
    if (!net_packet.data) return;
    SZ_Clear(&net_packet);
    MSG_WriteByte(&net_packet, server_print);
    MSG_WriteByte(&net_packet, PRINT_HIGH);
    MSG_WriteString(&net_packet, text);
    MSG_WriteByte(&net_packet, server_disconnect);

    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_SPAWNED)
            Chan_Transmit(&client.channel, net_packet.cursize, net_packet.data);
    }
}
