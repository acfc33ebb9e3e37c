// Reading the messages of one accepted client datagram: the ping of the
// acknowledged frame, text commands, the move message with its check byte,
// the delta request, spectator positions, uploads and the end check.
#include "clients/client_messages.h"

#include <cstring>

#include "clients/client_commands.h"
#include "clients/client_life.h"
#include "clients/client_move.h"
#include "clients/client_string_commands.h"
#include "clients/current_client.h"
#include "clients/move_budget.h"
#include "common/checksum.h"
#include "common/wire.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/verification.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/clock.h"
#include "sys/print.h"
#include "world/world.h"

namespace
{

// Gaps in the command stream of this many datagrams or more are not filled.
constexpr int MAX_REFILLED_LOSS = 20;

// What one datagram says about its own end check. The mark is the position
// of the check-mark code byte; a datagram without one is checked over 0
// bytes, one without values counts as count 0 and expected value 0.
struct end_check_t {
    int mark = -1;
    bool has_values = false;
    int count = 0;
    int expected = 0;
    bool spawned_move = false; // carried a move of a spawned client
};

enum read_result_t { READ_ON, READ_STOP };

bool EndCheckPasses(const end_check_t &check)
{
    if (check.spawned_move && (check.mark < 0 || !check.has_values)) return false;
    int start = check.mark < 0 ? 0 : check.mark;
    int count = check.mark < 0 ? 0 : check.count;
    // A count that reaches past the datagram cannot be what a client hashed.
    if (count > net_packet.cursize - start) return false;
    uint32_t hash = Verify_DatagramHash(net_packet.data + start, count);
    // The expected value travels as a 16-bit number.
    return (hash & 0xffff) == uint32_t(uint16_t(check.expected));
}

void EndCheck(client_record_t *client, const end_check_t &check)
{
    if (EndCheckPasses(check)) return;
    SV_ClientPrint(client, PRINT_HIGH,
                   "Your client has been detected as hacked, if this is incorrect please send a "
                   "bugreport to %s\n",
                   sv_contact.string);
    SV_DisconnectClient(client, "hacked");
}

void RunCommands(client_record_t *client, const move_command_t commands[3])
{
    SV_BeginMoves();
    SV_RefillMoveBudget(client);
    int lost = chan_packets_lost;
    if (lost < MAX_REFILLED_LOSS) {
        for (; lost > 2; lost--)
            SV_RunBudgetedMove(client, &client->last_move);
        if (lost > 1) SV_RunBudgetedMove(client, &commands[0]);
        if (lost > 0) SV_RunBudgetedMove(client, &commands[1]);
    }
    SV_RunBudgetedMove(client, &commands[2]);
    SV_EndMoves();
}

read_result_t ReadMove(client_record_t *client, int check_sequence, end_check_t *check)
{
    int check_position = msg_read_count;
    int received = MSG_ReadByte();
    int loss = MSG_ReadByte();
    move_command_t zero{}, commands[3];
    MSG_ReadDeltaMove(&zero, &commands[0]);
    MSG_ReadDeltaMove(&commands[0], &commands[1]);
    MSG_ReadDeltaMove(&commands[1], &commands[2]);
    // A move cut short is checked like any other: a wrong check byte ends the
    // datagram quietly, a right one runs what was read and the reader drops
    // the client at its next read.
    if (loss >= 0) client->loss_percent = loss; // a figure cut off is not one
    if (client->state != CLIENT_SPAWNED) return READ_ON;

    int computed = COM_MoveCheckByte(net_packet.data + check_position + 1,
                                     msg_read_count - check_position - 1, check_sequence);
    if (computed != received) {
        Con_DevPrint("Failed command checksum for %s(%d) (%d != %d)\n", client->name,
                     check_sequence, received, computed);
        return READ_STOP;
    }
    check->spawned_move = true;
    if (!sv.paused) RunCommands(client, commands);
    client->last_move = commands[2];
    client->last_move.buttons = 0;
    return READ_ON;
}

void ReadPosition(client_record_t *client)
{
    vec3 position;
    for (int k = 0; k < 3; k++)
        position[k] = MSG_ReadCoord();
    if (msg_bad_read || !client->spectator || !client->edict) return;
    memcpy(ED_Vector(client->edict, FIELD_ORIGIN), &position[0], sizeof(position));
    SV_LinkEntity(client->edict, false);
}

void ReadCommand()
{
    // A text without its end runs as read; the reader stops at its next read.
    SV_ExecuteClientCommand(MSG_ReadString());
}

void Drop(client_record_t *client, const char *line)
{
    Con_Print("%s", line);
    SV_DisconnectClient(client);
}

// Ping of the acknowledged frame, the sequence number of the reply and the
// send time of the frame the reply will carry.
void AccountFrames(client_record_t *client)
{
    net_channel_t &channel = client->channel;
    client_frame_t &acknowledged = client->frames[channel.in_acknowledged & UPDATE_MASK];
    acknowledged.ping_time = float(realtime - acknowledged.sent_time);

    if (channel.in_sequence >= channel.out_sequence)
        channel.out_sequence = channel.in_sequence;
    else
        client->send_message = 0;

    client_frame_t &next = client->frames[channel.out_sequence & UPDATE_MASK];
    next.sent_time = realtime;
    next.ping_time = -1;
}

bool StillConnected(const client_record_t *client)
{
    return client->state == CLIENT_CONNECTED || client->state == CLIENT_SPAWNED;
}

} // namespace

void SV_ReadClientMessage(client_record_t *client)
{
    AccountFrames(client);
    sv_client = client;
    sv_player = client->edict;
    int check_sequence = client->channel.in_sequence;
    client->local_time = sv.time;
    client->delta_sequence = -1;

    end_check_t check;
    bool move_read = false;
    for (;;) {
        // A command that disconnected the client ends the reading: a zombie's
        // datagrams are not read.
        if (!StillConnected(client)) return;
        if (msg_bad_read) return Drop(client, "SV_ReadClientMessage: badread\n");

        int code = MSG_ReadByte();
        if (code == -1) return EndCheck(client, check);
        switch (code) {
        case client_nop:
            break;
        case client_move:
            // One move per datagram: a second one ends the reading. When the
            // first was run, the end check still applies to what was read,
            // so that a repeated move cannot take a datagram past it.
            if (move_read) return check.spawned_move ? EndCheck(client, check) : void();
            move_read = true;
            if (ReadMove(client, check_sequence, &check) == READ_STOP) return;
            break;
        case client_command:
            ReadCommand();
            break;
        case client_delta:
            client->delta_sequence = MSG_ReadByte();
            break;
        case client_position:
            ReadPosition(client);
            break;
        case client_upload:
            SV_ReceiveUpload(); // a size past the datagram is a bad read
            break;
        case client_check_mark:
            check.mark = msg_read_count - 1;
            break;
        case client_check_values:
            check.count = MSG_ReadShort();
            check.expected = MSG_ReadShort();
            check.has_values = true;
            break;
        default:
            return Drop(client, "SV_ReadClientMessage: unknown command char\n");
        }
    }
}
