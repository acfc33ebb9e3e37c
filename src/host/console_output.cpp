#include "host/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clients/back_buffers.h"
#include "clients/current_client.h"
#include "host/server_variables.h"
#include "host/sys.h"
#include "host/text_log.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "send/message_codes.h"
#include "send/multicast.h"

int32_t redirect_mode;

namespace
{

constexpr int CONSOLE_PRINT_SIZE = 4096;
constexpr int PRINTED_TEXT_MARK = 'n';
// A client's printed text travels as one reliable message: the code, the
// level, the text and its zero must fit one reliable block.
constexpr int CLIENT_PIECE = MAX_DATAGRAM - 4;

char redirect_buffer[REDIRECT_BUFFER_SIZE];
int redirect_length;

int RedirectLimit()
{
    return redirect_mode == REDIRECT_CLIENT ? CLIENT_PIECE : REDIRECT_BUFFER_SIZE - 1;
}

void RedirectAppend(const char *text, int length)
{
    if (redirect_length > 0 && redirect_length + length > RedirectLimit()) SV_RedirectFlush();
    // One call's text is never cut, except where a single call is longer than
    // a client's reliable message can carry.
    while (length > RedirectLimit()) {
        memcpy(redirect_buffer, text, size_t(RedirectLimit()));
        redirect_length = RedirectLimit();
        redirect_buffer[redirect_length] = 0;
        SV_RedirectFlush();
        text += RedirectLimit();
        length -= RedirectLimit();
    }
    memcpy(redirect_buffer + redirect_length, text, size_t(length));
    redirect_length += length;
    redirect_buffer[redirect_length] = 0;
}

void SendRedirectPacket()
{
    static uint8_t datagram[OUT_OF_BAND_MARK + 1 + REDIRECT_BUFFER_SIZE];
    memset(datagram, 0xff, OUT_OF_BAND_MARK);
    datagram[OUT_OF_BAND_MARK] = PRINTED_TEXT_MARK;
    memcpy(datagram + OUT_OF_BAND_MARK + 1, redirect_buffer, size_t(redirect_length) + 1);
    NET_SendPacket(OUT_OF_BAND_MARK + 1 + redirect_length + 1, datagram, net_packet_from);
}

void SendRedirectToClient()
{
    if (!sv_client) return;
    SV_ReliableBegin(sv_client, server_print, redirect_length + 3);
    SV_ReliableWriteByte(sv_client, PRINT_HIGH);
    SV_ReliableWriteString(sv_client, redirect_buffer);
}

// Formats one print call (at most 4095 characters) and sends it on.
void Con_VPrint(const char *format, va_list args)
{
    char text[CONSOLE_PRINT_SIZE];
    int length = vsnprintf(text, sizeof(text), format, args);
    if (length < 0) return;
    if (length >= CONSOLE_PRINT_SIZE) length = CONSOLE_PRINT_SIZE - 1;
    if (redirect_mode != REDIRECT_NONE) {
        RedirectAppend(text, length);
        return;
    }
    Sys_Printf("%s", text);
    Con_LogText(text);
}

} // namespace

void Con_Print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}

void Con_DevPrint(const char *format, ...)
{
    if (developer.value == 0.0f) return;
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}

void SV_RedirectBegin(int32_t mode)
{
    redirect_mode = mode;
    redirect_length = 0;
    redirect_buffer[0] = 0;
}

void SV_RedirectFlush()
{
    // What the send itself prints (a send error, a back-buffer warning) goes
    // to the console, not into the text being sent.
    int32_t mode = redirect_mode;
    redirect_mode = REDIRECT_NONE;
    if (mode == REDIRECT_PACKET)
        SendRedirectPacket();
    else if (mode == REDIRECT_CLIENT)
        SendRedirectToClient();
    redirect_mode = mode;
    redirect_length = 0;
    redirect_buffer[0] = 0;
}

void SV_RedirectEnd()
{
    SV_RedirectFlush();
    redirect_mode = REDIRECT_NONE;
}
