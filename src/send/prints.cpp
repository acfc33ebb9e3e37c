// Formatted text to one client or to all at a message level, and command text
// for every client.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clients/back_buffers.h"
#include "clients/server_static.h"
#include "common/wire.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/print.h"

namespace
{

// Formats text into a local buffer and queues it for clients. Prints go straight into each
// receiver's reliable stream through SV_SendPrint, which applies that client's message level. The
// two broadcast prints share SV_BroadcastText, where a null sender name turns off the test for
// room. Command text takes another path: it is written once into the shared sv.reliable_datagram,
// with no level filter.
constexpr int PRINT_TEXT_SIZE = 1024;

void SV_SendPrint(client_record_t *client, int level, const char *text)
{
    if (level < client->message_level) return;
    // The 3 extra bytes are the message code, the level and the string's closing zero, so "hi"
    // reserves 5.
    SV_ReliableBegin(client, server_print, int(std::strlen(text)) + 3);
    SV_ReliableWriteByte(client, level);
    SV_ReliableWriteString(client, text);
}

// The text to every slot in use; with a sender, only to those whose stream
// has room for it.
void SV_BroadcastText(int level, const char *text, const char *sender_name)
{
    // Passed as an argument, not as the format, so a percent sign in a player's text stays plain
    // text.
    Sys_Printf("%s", text);
    const int size = int(std::strlen(text)) + 3;
    int missed = 0;
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        // The level test repeats the one in SV_SendPrint, so a client that filters this text out
        // is not counted as missed.
        if (sender_name && level >= client.message_level && !SV_ReliableHasRoom(&client, size)) {
            missed++;
            continue;
        }
        SV_SendPrint(&client, level, text);
    }
    if (sender_name) SV_WarnMissedLine(sender_name, missed);
}

} // namespace

void SV_ClientPrint(client_record_t *client, int level, const char *format, ...)
{
    char text[PRINT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the closing zero.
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
    SV_BroadcastText(level, text, nullptr);
}

void SV_BroadcastClientText(const char *sender_name, int level, const char *format, ...)
{
    char text[PRINT_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    SV_BroadcastText(level, text, sender_name);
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
