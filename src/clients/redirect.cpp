#include "clients/redirect.h"

#include <cstring>

#include "clients/back_buffers.h"
#include "clients/current_client.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/print.h"

int32_t redirect_mode;

namespace
{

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

// The print output while a redirection is active. Text printed with the mode
// set back to none by hand goes to the console as usual.
void RedirectOutput(const char *text, int length)
{
    if (redirect_mode == REDIRECT_NONE)
        Sys_DefaultPrintOutput(text, length);
    else
        RedirectAppend(text, length);
}

// A remote requester that made the server stop ("quit" through rcon, a
// command that ends in a server fault) gets the line that says so, and the
// collected text is sent now. The line goes to the console as well, where
// the operator sees why the server stopped.
void EndBeforeExit(const char *line)
{
    if (redirect_mode == REDIRECT_NONE) return;
    Con_Print("%s", line);
    SV_RedirectEnd();
}

void InstallOutput(int32_t mode)
{
    if (mode == REDIRECT_NONE)
        Sys_SetPrintOutput(nullptr);
    else
        Sys_SetPrintOutput(RedirectOutput, EndBeforeExit);
}

} // namespace

void SV_RedirectBegin(int32_t mode)
{
    redirect_mode = mode;
    redirect_length = 0;
    redirect_buffer[0] = 0;
    InstallOutput(mode);
}

void SV_RedirectFlush()
{
    // What the send itself prints (a send error, a back-buffer warning) goes
    // to the console, not into the text being sent.
    int32_t mode = redirect_mode;
    redirect_mode = REDIRECT_NONE;
    InstallOutput(REDIRECT_NONE);
    if (mode == REDIRECT_PACKET)
        SendRedirectPacket();
    else if (mode == REDIRECT_CLIENT)
        SendRedirectToClient();
    redirect_mode = mode;
    InstallOutput(mode);
    redirect_length = 0;
    redirect_buffer[0] = 0;
}

void SV_RedirectEnd()
{
    SV_RedirectFlush();
    redirect_mode = REDIRECT_NONE;
    InstallOutput(REDIRECT_NONE);
}
