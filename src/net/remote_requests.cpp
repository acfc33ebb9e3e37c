// The requests answered with text: status, the frag log and the remote console.
#include <cstring>

#include "clients/client_life.h"
#include "clients/redirect.h"
#include "clients/server_static.h"
#include "common/event_log.h"
#include "common/info.h"
#include "common/parse.h"
#include "console/command_table.h"
#include "console/frag_log.h"
#include "console/server_variables.h"
#include "net/connectionless.h"
#include "net/net_packet.h"
#include "net/request_budgets.h"
#include "net/udp_transport.h"
#include "sys/clock.h"
#include "sys/outside_text.h"
#include "sys/print.h"

namespace
{

constexpr int REMOTE_COMMAND_SIZE = 1024;
// The header line, the log text and a final zero; for log 12 the header takes 10 of the 16 bytes.
constexpr int LOG_REPLY_SIZE = 16 + FRAG_LOG_BUFFER_SIZE + 1;

// Limits a player's colour to 0..13: -3 gives 0 and 20 gives 13.
int ClampedColour(const char *userinfo, const char *key)
{
    int colour = COM_ParseInt(Info_ValueForKey(userinfo, key));
    return colour < 0 ? 0 : colour > 13 ? 13 : colour;
}

void PrintPlayerLine(const client_record_t &client)
{
    // Whole minutes, rounded down: 119.9 seconds count as 1.
    int minutes = int(realtime - client.connection_started) / 60;
    int top = ClampedColour(client.userinfo, "topcolor");
    int bottom = ClampedColour(client.userinfo, "bottomcolor");
    // The skin is read last: the info reader hands out one shared value area.
    char skin[MAX_INFO_KEY];
    snprintf(skin, sizeof(skin), "%s", Info_ValueForKey(client.userinfo, "skin"));
    Con_Print("%i %i %i %i \"%s\" \"%s\" %i %i\n", client.userid, client.old_frags, minutes,
              SV_ClientPing(&client), client.name, skin, top, bottom);
}

// Words 2 to the last, each followed by one blank, cut to the area: a word
// that does not fit whole ends the line.
void JoinCommandWords(char *line, int size)
{
    int length = 0;
    line[0] = 0;
    // Word 1 is the password, so starting at 2 keeps it out of both the console log and the
    // executed line.
    for (int i = 2; i < Cmd_Argc(); i++) {
        int word = int(strlen(Cmd_Argv(i)));
        // The word needs room for its blank and the closing zero. With size 1024 and length 1020,
        // two characters fit and put the zero at 1023; three do not.
        if (length + word + 1 >= size) break;
        memcpy(line + length, Cmd_Argv(i), size_t(word));
        length += word;
        line[length++] = ' ';
        line[length] = 0;
    }
}

bool RemotePasswordValid()
{
    // An empty rcon_password refuses every request, even one that sends an empty password.
    return rcon_password.string[0] && strcmp(Cmd_Argv(1), rcon_password.string) == 0;
}

} // namespace

void SV_StatusReply()
{
    SV_RedirectBegin(REDIRECT_PACKET);
    Con_Print("%s\n", server_static.info);
    for (const client_record_t &client : server_static.clients) {
        if (client.state != CLIENT_CONNECTED && client.state != CLIENT_SPAWNED) continue;
        if (client.spectator) continue;
        PrintPlayerLine(client);
    }
    SV_RedirectEnd();
}

void SV_LogReply()
{
    // Without exactly one argument the sequence is -1, which asks for the log whatever the
    // requester already holds.
    int sequence = Cmd_Argc() == 2 ? COM_ParseInt(Cmd_Argv(1)) : -1;
    int completed = server_static.log_sequence - 1;
    // The single byte says there is nothing new: the requester named the last completed log, or no
    // frag log is open.
    if (sequence == completed || !frag_log_file) {
        const uint8_t answer = 'm';
        NET_SendPacket(1, &answer, net_packet_from);
        return;
    }
    Con_DevPrint("sending log %i to %s\n", completed, NET_AddressToString(net_packet_from));
    // The frag-log text is zero-terminated inside its buffer (or empty).
    const msgbuf_t &log = server_static.log[completed & 1];
    static char reply[LOG_REPLY_SIZE];
    int length = snprintf(reply, sizeof(reply), "stdlog %i\n", completed);
    // cursize bounds the search, so an empty log gives length 0; the text's own zero is not
    // counted and is put back after the copy.
    int text = int(strnlen(reinterpret_cast<const char *>(log.data), size_t(log.cursize)));
    memcpy(reply + length, log.data, size_t(text));
    length += text;
    reply[length++] = 0;
    NET_SendPacket(length, reply, net_packet_from);
}

void SV_RemoteCommand()
{
    char command[REMOTE_COMMAND_SIZE];
    JoinCommandWords(command, sizeof(command));
    if (!RemotePasswordValid()) {
        SV_SenderPrint("Bad rcon from %s:\n%s\n", NET_AddressToString(net_packet_from),
                       COM_OutsideText(command));
        EventLog_Rcon(NET_AddressToString(net_packet_from), command, false);
        SV_RedirectBegin(REDIRECT_PACKET);
        Con_Print("Bad rcon_password.\n");
        SV_RedirectEnd();
        SV_NoteBadRcon();
        return;
    }
    Con_Print("Rcon from %s:\n%s\n", NET_AddressToString(net_packet_from),
              COM_OutsideText(command));
    EventLog_Rcon(NET_AddressToString(net_packet_from), command, true);
    SV_RedirectBegin(REDIRECT_PACKET);
    Cmd_ExecuteLine(command);
    SV_RedirectEnd();
}
