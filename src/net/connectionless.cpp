#include "net/connectionless.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "clients/client_life.h"
#include "clients/client_messages.h"
#include "clients/server_static.h"
#include "common/byte_order.h"
#include "common/event_log.h"
#include "common/info.h"
#include "common/parse.h"
#include "common/version.h"
#include "common/wire.h"
#include "console/command_table.h"
#include "console/server_variables.h"
#include "net/channel.h"
#include "net/ip_filter.h"
#include "net/net_packet.h"
#include "net/request_budgets.h"
#include "net/udp_transport.h"
#include "net/verification.h"
#include "net/verification_cipher.h"
#include "sys/clock.h"
#include "sys/outside_text.h"
#include "sys/print.h"

namespace
{

constexpr int CHALLENGE_DIGITS = 2 * VERIFY_BLOCK_BYTES;
constexpr int CONNECT_USERINFO_LENGTH = CONNECT_USERINFO_SIZE - 2;
// How long a channel's own port must have been silent before another port of
// its address may take the channel over: a playing client sends dozens of
// datagrams a second.
constexpr double CHANNEL_PORT_SILENCE = 1.0;

// "ping" or the lone 'k'; the acknowledgement 'l' alike.
bool IsSingleCharacter(const char *word, char c)
{
    return word[0] == c && word[1] == 0;
}

// An empty password and the word "none", in either case, both mean that no password is asked for.
bool PasswordRequired(const char *password)
{
    return password[0] && strcasecmp(password, "none") != 0;
}

void ChallengeRequest()
{
    // Only the low byte counts and its lowest bit must be set, so 1 and 257 pass while 2 or a
    // missing argument is refused.
    int flags = Cmd_Argc() >= 2 ? COM_ParseInt(Cmd_Argv(1)) & 0xff : 0;
    if (!(flags & 1)) {
        Verify_Refuse();
        return;
    }
    // Only a block of exactly 256 digits says anything; longer text is cut to
    // the area, an odd count decodes nothing and the rest of the block stays 0.
    uint8_t block[VERIFY_BLOCK_BYTES] = {};
    const char *digits = Cmd_Argv(2);
    size_t length = strnlen(digits, CHALLENGE_DIGITS);
    Verify_HexDecode(block, digits, int(length));
    Verify_Challenge(block);
}

// The slot whose channel is the sender's: same base address and the same
// 16-bit kport (the datagram carries 16 bits, the record an int).
client_record_t *SlotForDatagram(int kport)
{
    for (client_record_t &client : server_static.clients) {
        if (client.state == CLIENT_FREE) continue;
        if (!NET_SameBaseAddress(net_packet_from, client.channel.remote)) continue;
        // Both sides are cut to 16 bits, so a recorded 70000 matches 4464 in the datagram, and a
        // sign from the short read makes no difference.
        if (uint16_t(client.channel.kport) != uint16_t(kport)) continue;
        return &client;
    }
    return nullptr;
}

// A datagram for a channel from another port of the channel's address: an
// address translator that gave the client a new port, or a stranger behind
// the same address. While datagrams keep coming from the channel's own port
// the other port is not the client's; once that port has been silent for
// CHANNEL_PORT_SILENCE the channel moves to the new port, but only for a
// datagram the channel accepts (its sequence within the window), so that a
// guess at the kport alone takes nothing over.
bool SV_ProcessFromNewPort(net_channel_t *channel)
{
    if (realtime - channel->last_received_time < CHANNEL_PORT_SILENCE) return false;
    const uint16_t old_port = channel->remote.port;
    channel->remote.port = net_packet_from.port;
    if (!Chan_Process(channel)) {
        channel->remote.port = old_port;
        return false;
    }
    Con_DevPrint("SV_ReadPackets: fixing up a translated port\n");
    return true;
}

void SequencedDatagram()
{
    MSG_BeginReading();
    MSG_ReadLong();
    MSG_ReadLong();
    int kport = MSG_ReadShort();
    if (msg_bad_read) return; // too short to belong to any channel
    client_record_t *client = SlotForDatagram(kport);
    if (!client) return;
    bool accepted = client->channel.remote.port == net_packet_from.port
                        ? Chan_Process(&client->channel)
                        : SV_ProcessFromNewPort(&client->channel);
    if (!accepted) return;
    server_static.stats.packets++;
    client->send_message = 1;
    if (client->state != CLIENT_ZOMBIE) SV_ReadClientMessage(client);
}

// An out-of-band datagram whose text starts with "connect": the one kind of
// datagram from a banned address that the event log records.
bool IsConnectRequest()
{
    static const char prefix[] = "\xff\xff\xff\xff"
                                 "connect";
    const size_t length = sizeof(prefix) - 1;
    return net_packet.cursize >= int(length) && memcmp(net_packet.data, prefix, length) == 0;
}

} // namespace

void SV_ReadPackets()
{
    for (int read = 0;
         read < SV_MAX_PACKETS_PER_FRAME && NET_GetBatchedPacket(SV_MAX_PACKETS_PER_FRAME - read);
         read++) {
        SV_HandlePacket();
        if (NET_BatchFoundSocketEmpty()) break;
    }
}

void SV_HandlePacket()
{
    if (SV_FilterPacket()) {
        if (IsConnectRequest()) EventLog_Refusal(NET_AddressToString(net_packet_from), "banned");
        SV_SendBan();
        return;
    }
    if (net_packet.cursize >= OUT_OF_BAND_MARK && ReadI32(net_packet.data) == -1) {
        SV_ConnectionlessPacket();
        return;
    }
    SequencedDatagram();
}

void SV_PingReply()
{
    const uint8_t answer = 'l';
    NET_SendPacket(1, &answer, net_packet_from);
}

namespace
{

using request_handler_t = void (*)();

struct request_t {
    request_kind_t kind;
    request_handler_t handler;
};

// The request that word 0 names; a null handler for anything else (the
// acknowledgement and unknown words, which only print).
request_t ClassifyRequest(const char *c)
{
    if (strcmp(c, "ping") == 0 || IsSingleCharacter(c, 'k')) return {REQUEST_PING, SV_PingReply};
    if (strcmp(c, "status") == 0) return {REQUEST_STATUS, SV_StatusReply};
    if (strcmp(c, "log") == 0) return {REQUEST_LOG, SV_LogReply};
    if (strcmp(c, "connect") == 0) return {REQUEST_CONNECT, SV_ConnectRequest};
    if (strcmp(c, "getchallenge") == 0) return {REQUEST_CHALLENGE, ChallengeRequest};
    if (strcmp(c, "rcon") == 0) return {REQUEST_RCON, SV_RemoteCommand};
    return {REQUEST_KINDS, nullptr};
}

constexpr size_t FIRST_WORD_SIZE = 16; // longer than any request's name

// The first word of the line as the tokenizer reads it (blanks and control
// bytes separate words, a quoted word is read to its closing quote), cut to
// the area: enough to tell which request the line is.
const char *FirstWord(const char *line, char *word)
{
    auto blank = [](char c) { return static_cast<signed char>(c) <= ' '; };
    while (*line && blank(*line))
        line++;
    bool quoted = *line == '"';
    if (quoted) line++;
    size_t length = 0;
    while (*line && length + 1 < FIRST_WORD_SIZE && (quoted ? *line != '"' : !blank(*line)))
        word[length++] = *line++;
    word[length] = 0;
    return word;
}

} // namespace

void SV_ConnectionlessPacket()
{
    MSG_BeginReading();
    MSG_ReadLong();
    const char *line = MSG_ReadStringLine();
    // The budget is checked on the first word before the line is split (the
    // split takes memory for every word): a request over budget costs its read
    // and one look-up. No reply and no line for it.
    char first[FIRST_WORD_SIZE];
    request_t request = ClassifyRequest(FirstWord(line, first));
    if (request.handler && !SV_RequestWithinBudget(request.kind)) return;

    Cmd_Tokenize(line);
    const char *c = Cmd_Argv(0);
    request = ClassifyRequest(c);
    if (request.handler)
        request.handler();
    else if (IsSingleCharacter(c, 'l'))
        SV_SenderPrint("A2A_ACK from %s\n", NET_AddressToString(net_packet_from));
    else
        SV_SenderPrint("bad connectionless packet from %s:\n%s\n",
                       NET_AddressToString(net_packet_from), COM_OutsideText(line));
}

bool SV_CheckConnectRequest(connect_request_t *request)
{
    int version = COM_ParseInt(Cmd_Argv(1));
    if (version != PROTOCOL_VERSION) {
        Chan_OutOfBandPrint(net_packet_from, "%c\nServer is version %4.2f.\n", 'n', SERVER_VERSION);
        SV_SenderPrint("* rejected connect from version %i\n", version);
        EventLog_Refusal(NET_AddressToString(net_packet_from), "version");
        return false;
    }
    request->from = net_packet_from;
    request->kport = COM_ParseInt(Cmd_Argv(2));
    uint32_t checksum = uint32_t(strtoul(Cmd_Argv(3), nullptr, 10));
    snprintf(request->userinfo, sizeof(request->userinfo), "%.*s", CONNECT_USERINFO_LENGTH,
             Cmd_Argv(4));

    const char *response = Cmd_Argv(5);
    if (strnlen(response, CHALLENGE_DIGITS) < size_t(CHALLENGE_DIGITS)) {
        Chan_OutOfBandPrint(net_packet_from, "%c\nShort challenge.\n", 'n');
        EventLog_Refusal(NET_AddressToString(net_packet_from), "short challenge");
        return false;
    }
    if (!Verify_CheckConnect(response, checksum)) {
        EventLog_Refusal(NET_AddressToString(net_packet_from), "verification");
        return false;
    }

    const char *spectator = Info_ValueForKey(request->userinfo, "spectator");
    request->spectator = spectator[0] && strcmp(spectator, "0") != 0;
    if (request->spectator) {
        if (PasswordRequired(spectator_password.string) &&
            strcmp(spectator_password.string, spectator) != 0) {
            SV_SenderPrint("%s:spectator password failed\n", NET_AddressToString(net_packet_from));
            Chan_OutOfBandPrint(net_packet_from, "%c\nrequires a spectator password\n\n", 'n');
            EventLog_Refusal(NET_AddressToString(net_packet_from), "spectator password");
            return false;
        }
        Info_RemoveKey(request->userinfo, "spectator");
        Info_SetStarValue(request->userinfo, "*spectator", "1", MAX_USERINFO_STRING);
    } else {
        if (PasswordRequired(password.string) &&
            strcmp(password.string, Info_ValueForKey(request->userinfo, "password")) != 0) {
            SV_SenderPrint("%s:password failed\n", NET_AddressToString(net_packet_from));
            Chan_OutOfBandPrint(net_packet_from, "%c\nserver requires a password\n\n", 'n');
            EventLog_Refusal(NET_AddressToString(net_packet_from), "password");
            return false;
        }
        Info_RemoveKey(request->userinfo, "password");
    }
    return true;
}

void SV_ConnectRequest()
{
    connect_request_t request;
    if (!SV_CheckConnectRequest(&request)) return;
    SV_AdmitClient(request.from, request.kport, request.userinfo, request.spectator);
}
