#include "clients/pause.h"

#include "clients/back_buffers.h"
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"

namespace
{

constexpr int PAUSE_MESSAGE_SIZE = 2;

void SV_SendPauseState(client_record_t *client)
{
    SV_ReliableBegin(client, server_pause, PAUSE_MESSAGE_SIZE);
    SV_ReliableWriteByte(client, sv.paused);
    client->pause_pending = 0;
}

} // namespace

bool SV_IsPaused()
{
    return sv.paused;
}

// Only the latest pause state matters to a client: a stream without room for
// it now gets it later (SV_SendPendingPause), so that pausing again and again
// cannot overflow anyone's stream.
void SV_TogglePause(const char *text, const char *sender_name)
{
    sv.paused = !sv.paused;
    if (text) SV_BroadcastClientText(sender_name, PRINT_HIGH, "%s", text);
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        if (SV_ReliableHasRoom(&client, PAUSE_MESSAGE_SIZE))
            SV_SendPauseState(&client);
        else
            client.pause_pending = 1;
    }
}

void SV_SendPendingPause(client_record_t *client)
{
    if (client->pause_pending && SV_ReliableHasRoom(client, PAUSE_MESSAGE_SIZE))
        SV_SendPauseState(client);
}
