// Formatted text to one client or to all at a message level, and command text
// for every client.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clients/back_buffers.h"
#include "common/wire.h"
#include "host/server_static.h"
#include "host/sys.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"

namespace
{

constexpr int PRINT_TEXT_SIZE = 1024;

void SV_SendPrint(client_record_t *client, int level, const char *text)
{
    if (level < client->message_level) return;
    SV_ReliableBegin(client, server_print, int(std::strlen(text)) + 3);
    SV_ReliableWriteByte(client, level);
    SV_ReliableWriteString(client, text);
}

} // namespace

void SV_ClientPrint(client_record_t *client, int level, const char *format, ...)
{
    char text[PRINT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    SV_SendPrint(client, level, text);
}

void SV_BroadcastPrint(int level, const char *format, ...)
{
    char text[PRINT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    Sys_Printf("%s", text);
    for (client_record_t &client : server_static.clients)
        if (client.state != CLIENT_FREE) SV_SendPrint(&client, level, text);
}

void SV_BroadcastClientText(const char *sender_name, int level, const char *format, ...)
{
    char text[PRINT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    Sys_Printf("%s", text);
    const int size = int(std::strlen(text)) + 3;
    int missed = 0;
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE || level < client.message_level) continue;
        if (!SV_ReliableHasRoom(&client, size)) {
            missed++;
            continue;
        }
        SV_SendPrint(&client, level, text);
    }
    SV_WarnMissedLine(sender_name, missed);
}

void SV_WarnMissedLine(const char *sender_name, int missed)
{
    if (missed)
        Sys_Printf("WARNING: %s's line not sent to %d players: reliable stream full\n", sender_name,
                   missed);
}

void SV_BroadcastCommand(const char *format, ...)
{
    if (sv.state == ss_dead) return;
    char text[PRINT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    MSG_WriteByte(&sv.reliable_datagram, server_command_text);
    MSG_WriteString(&sv.reliable_datagram, text);
}
