#include "host/console_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "clients/back_buffers.h"
#include "clients/current_client.h"
#include "host/server_variables.h"
#include "host/sys.h"
#include "host/text_log.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "send/message_codes.h"
#include "send/multicast.h"

int redirect_mode;

namespace {

constexpr int CONSOLE_PRINT_SIZE = 4096;
constexpr int OUT_OF_BAND_HEADER = 5; // four 0xFF bytes and the 'n' of printed text

char redirect_buffer[REDIRECT_BUFFER_SIZE];
int redirect_length;

void AppendRedirected(const char *text)
{
    int length = int(strlen(text));
    if (redirect_length + length > REDIRECT_BUFFER_SIZE - 1) SV_RedirectFlush();
    // A single print is at most 4095 characters, so after a flush it fits.
    memcpy(redirect_buffer + redirect_length, text, size_t(length) + 1);
    redirect_length += length;
}

void SendRedirectedPacket()
{
    static uint8_t datagram[OUT_OF_BAND_HEADER + REDIRECT_BUFFER_SIZE];
    memset(datagram, 0xff, 4);
    datagram[4] = 'n';
    memcpy(datagram + OUT_OF_BAND_HEADER, redirect_buffer, size_t(redirect_length) + 1);
    NET_SendPacket(OUT_OF_BAND_HEADER + redirect_length + 1, datagram, net_packet_from);
}

void SendRedirectedToClient()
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
    vsnprintf(text, sizeof(text), format, args);
    if (redirect_mode != REDIRECT_NONE) {
        AppendRedirected(text);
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

void SV_RedirectBegin(int mode)
{
    redirect_mode = mode;
    redirect_length = 0;
    redirect_buffer[0] = 0;
}

void SV_RedirectFlush()
{
    if (redirect_mode == REDIRECT_PACKET)
        SendRedirectedPacket();
    else if (redirect_mode == REDIRECT_CLIENT)
        SendRedirectedToClient();
    redirect_length = 0;
    redirect_buffer[0] = 0;
}

void SV_RedirectEnd()
{
    SV_RedirectFlush();
    redirect_mode = REDIRECT_NONE;
}
