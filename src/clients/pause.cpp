/*
 * Flips sv.paused before sending anything, so each slot in use gets the new value as one reliable
 * byte.
 */
#include "clients/pause.h"

#include "clients/back_buffers.h"
#include "host/server_static.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"

void SV_TogglePause(const char *text)
{
    sv.paused = !sv.paused;
    if (text) SV_BroadcastPrint(PRINT_HIGH, "%s", text);
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        // Two bytes: the message code and the flag.
        SV_ReliableBegin(&client, server_pause, 2);
        SV_ReliableWriteByte(&client, sv.paused);
    }
}
