/*
 * Holds the two directions of one connection. An incoming datagram passes the channel, is parsed
 * into the client state, and the sign-on's answers are queued; an outgoing one carries the last
 * three commands along with whatever the channel has queued. CL_SessionStart must run first, since
 * it creates the state and sets the hash that the other functions use.
 */
#include "play_session.h"

#include "client_state.h"
#include "common/wire.h"
#include "net/net_packet.h"
#include "server_message_reader.h"

namespace
{

// A frame the server may still hold: it keeps the last UPDATE_BACKUP frames,
// and the slot of the oldest is about to be reused.
int DeltaBase(const cl_session_t *s)
{
    const int32_t base = s->cl->valid_sequence;
    if (base < 0) return -1;
    // With out_sequence 100 and base 90 the distance is 10, and the base serves while that is
    // below UPDATE_BACKUP - 1. Otherwise -1 stands for no base.
    if (s->channel.out_sequence - base >= UPDATE_BACKUP - 1) return -1;
    return base;
}

} // namespace

void CL_SessionStart(cl_session_t *s, net_address_t server, int kport, cl_datagram_hash_t hash)
{
    Chan_Setup(&s->channel, server, kport);
    // A fresh channel takes only numbers above 0: starting at 1, the first
    // datagram (with "new") is not thrown away as a repeat.
    s->channel.out_sequence = 1;
    if (!s->cl) s->cl = std::make_unique<cl_state_t>();
    CL_ClearState(s->cl.get());
    // The map settings stay; the progress starts over.
    s->signon.begun = s->signon.changing = s->signon.downloading = false;
    s->signon.blocks_answered = 0;
    s->signon.ignored.clear();
    s->hash = hash;
    for (move_command_t &command : s->commands)
        command = move_command_t{};
    s->received = 0;
    s->lost = 0;
    s->drop_sent = false;
    // Queued after Chan_Setup, because the command is written into the channel's own message
    // buffer.
    CL_SessionCommand(s, CL_SIGNON_FIRST_COMMAND);
}

bool CL_SessionReceive(cl_session_t *s)
{
    if (!Chan_ProcessFromServer(&s->channel)) return false;
    s->received++;
    // A negative count adds nothing, so `lost` never goes down.
    s->lost += chan_packets_lost > 0 ? chan_packets_lost : 0;
    if (!CL_ParseServerMessage(s->cl.get(), s->channel.in_sequence)) return false;
    // Reached only after the whole datagram was read, so the sign-on never answers half a message.
    for (const std::string &command : CL_SignonCommands(s->cl.get(), &s->signon))
        CL_SessionCommand(s, command);
    return true;
}

void CL_SessionCommand(cl_session_t *s, const std::string &text)
{
    CL_WriteStringCommand(&s->channel.message, text.c_str());
}

void CL_SessionSendMove(cl_session_t *s, const move_command_t &command)
{
    // The oldest command falls out; until three moves have been sent, the earlier places hold
    // empty commands.
    s->commands[0] = s->commands[1];
    s->commands[1] = s->commands[2];
    s->commands[2] = command;
    cl_move_datagram_t move{{&s->commands[0], &s->commands[1], &s->commands[2]},
                            CL_SessionLossPercent(s),
                            s->channel.out_sequence,
                            DeltaBase(s),
                            s->spoil_check_byte};
    uint8_t store[MAX_DATAGRAM];
    msgbuf_t out{};
    SZ_Init(&out, store, sizeof(store), false);
    if (s->spoil_end_check) {
        const cl_datagram_hash_t &hash = s->hash;
        CL_WriteMoveDatagram(&out, move, [&hash](const uint8_t *bytes, int count) {
            return hash(bytes, count) ^ 1u;
        });
    } else {
        CL_WriteMoveDatagram(&out, move, s->hash);
    }
    Chan_TransmitToServer(&s->channel, out.cursize, out.data);
}

void CL_SessionDrop(cl_session_t *s)
{
    // A second call queues nothing. The flag also tells the play loop that a following disconnect
    // is a normal leave.
    if (s->drop_sent) return;
    CL_SessionCommand(s, "drop");
    s->drop_sent = true;
}

bool CL_SessionInGame(const cl_session_t *s)
{
    return s->signon.begun && !s->signon.changing && !s->cl->disconnected;
}

int CL_SessionLossPercent(const cl_session_t *s)
{
    const int64_t total = s->received + s->lost;
    // 95 received and 5 lost give 5; fractions are dropped, and before any datagram the figure is
    // 0 instead of a division by zero.
    return total ? int(s->lost * 100 / total) : 0;
}
