/*
 * Plays an accepted session in real time. CL_Play repeats Step until a pass finds that the
 * connection has ended; each pass reads the clock once, takes in the waiting datagrams, shows
 * printed text, checks the reasons to stop, sends a move if one is due and sleeps until the next.
 * The passes share a play_t, whose times are all on the KC_Seconds clock. Text commands are only
 * queued on the session, so they leave with the moves.
 */
#include "play_loop.h"

#include <chrono>
#include <cstring>

#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "oob_client.h"
#include "transport_scope.h"
#include "world_summary.h"

namespace
{

constexpr double COMMAND_INTERVAL = 1.0 / CL_COMMANDS_PER_SECOND;
constexpr double WATCH_INTERVAL = 1.0;
constexpr double DROP_GRACE = 2.0;     // seconds to wait for the goodbye after "drop"
constexpr double DOWNLOAD_STALL = 5.0; // seconds without a block before a download is given up

// `began` and `dropped` stay at -1 until the event happens, so a test for a negative value asks
// whether it has. The options are held by reference and must outlive the loop.
struct play_t {
    cl_session_t *s;
    int socket;
    const cl_play_options_t &options;
    cl_move_script_t idle;
    cl_mover_t mover;
    double start;
    double last_heard;
    double began = -1;
    double dropped = -1;
    double next_move;
    double next_watch = 0;
    int32_t download_blocks = 0;
    double download_progress = 0;
    double now = 0; // the loop's clock, read once a pass
};

// A map download that gets no block for a while is given up.
void WatchDownload(play_t *p)
{
    cl_session_t *s = p->s;
    if (!s->signon.downloading) {
        // No block count equals -1, so the next download starts with a fresh progress time.
        p->download_blocks = -1;
        return;
    }
    if (s->cl->download.blocks != p->download_blocks) {
        p->download_blocks = s->cl->download.blocks;
        p->download_progress = p->now;
    } else if (p->now - p->download_progress > DOWNLOAD_STALL) {
        std::fprintf(p->options.out, "The map download stalled; going on without the map.\n");
        CL_SessionCommand(s, CL_SignonAbandonDownload(s->cl.get(), &s->signon));
    }
}

// Reads every waiting datagram; false when the server sent what cannot be read.
bool ReceiveAll(play_t *p)
{
    while (NET_GetPacket() > 0) {
        if (KC_PacketIsOutOfBand()) continue; // a late reply to the connect: nothing to do now
        // False with an empty error means the datagram was passed over; it does not count as
        // hearing from the server.
        if (CL_SessionReceive(p->s)) {
            p->last_heard = p->now;
        } else if (!p->s->cl->error.empty()) {
            return false;
        }
    }
    return true;
}

void StartPlaying(play_t *p)
{
    p->began = p->now;
    const cl_state_t &cl = *p->s->cl;
    std::fprintf(p->options.out, "Signed on to \"%s\" in slot %i.\n", cl.server.level_name.c_str(),
                 cl.server.player_slot);
    CL_StartMover(&p->mover, p->options.script ? p->options.script : &p->idle);
}

void SendMove(play_t *p)
{
    cl_state_t &cl = *p->s->cl;
    if (cl.view_angles_forced) {
        // The server turned the player (at a spawn, a teleport): look that way.
        for (int k = 0; k < 3; k++)
            p->mover.angles[k] = cl.view_angles[k];
        cl.view_angles_forced = false;
    }
    CL_SessionSendMove(p->s, CL_NextMove(&p->mover));
    // Counting from the due time, not from now, keeps the average rate when a pass runs a little
    // late. Due at 1.5 but sent at 2.0, the next would be about 1.513, so the line below moves it
    // to 2.0.
    p->next_move += COMMAND_INTERVAL;
    if (p->next_move < p->now) p->next_move = p->now; // after a stall, no burst
}

// One pass of the loop; sets *result and returns false when the connection ends.
bool Step(play_t *p, cl_play_result_t *result)
{
    cl_session_t *s = p->s;
    FILE *out = p->options.out;
    p->now = KC_Seconds();
    cl_transport_scope_t transport(p->socket, p->now);
    bool readable = ReceiveAll(p);
    // Shown before the checks below, so that text read ahead of a bad message or a disconnect
    // still comes out.
    CL_ShowPrinted(s->cl.get(), out);
    if (!readable) {
        std::fprintf(out, "Cannot read the server's message: %s\n", s->cl->error.c_str());
        *result = CL_PLAY_UNREADABLE;
        return false;
    }
    if (s->cl->disconnected) {
        std::fprintf(out, s->drop_sent ? "Left the server.\n" : "The server disconnected.\n");
        *result = s->drop_sent ? CL_PLAY_LEFT : CL_PLAY_DISCONNECTED;
        return false;
    }
    WatchDownload(p);
    // `began` is set once: a later level change neither restarts the script nor the time played.
    if (p->began < 0 && CL_SessionInGame(s)) StartPlaying(p);
    if (p->began < 0 && p->now - p->start > p->options.signon_timeout) {
        std::fprintf(out, "The sign-on did not reach \"begin\" in %g seconds.\n",
                     p->options.signon_timeout);
        *result = CL_PLAY_TIMED_OUT;
        return false;
    }
    if (p->now - p->last_heard > p->options.silence_timeout) {
        std::fprintf(out, "Nothing from the server for %g seconds.\n", p->options.silence_timeout);
        *result = CL_PLAY_TIMED_OUT;
        return false;
    }
    if (p->began >= 0 && p->dropped < 0 && p->now - p->began >= p->options.seconds) {
        CL_SessionDrop(s);
        p->dropped = p->now;
    }
    if (p->dropped >= 0 && p->now - p->dropped > DROP_GRACE) {
        std::fprintf(out, "Left the server (no goodbye came).\n");
        *result = CL_PLAY_LEFT;
        return false;
    }
    // Moves go on after the drop too, since the queued "drop" needs a datagram to carry it.
    if (p->now >= p->next_move) SendMove(p);
    if (p->options.watch && p->began >= 0 && p->now >= p->next_watch) {
        std::fputs(CL_WorldSummary(s->cl.get()).c_str(), out);
        p->next_watch = p->now + WATCH_INTERVAL;
    }
    std::fflush(out);
    // The clock is read again because the pass itself took time. The wait is in microseconds:
    // 0.005 s gives 5000.
    const double wait = p->next_move - KC_Seconds();
    if (wait > 0) NET_WaitReadable(int(wait * 1e6));
    return true;
}

} // namespace

void CL_ShowPrinted(cl_state_t *cl, FILE *out)
{
    for (const cl_printed_t &printed : cl->printed) {
        std::fputs(printed.text.c_str(), out);
        if (printed.centre && (printed.text.empty() || printed.text.back() != '\n'))
            std::fputc('\n', out);
    }
    cl->printed.clear();
}

cl_play_result_t CL_Play(cl_session_t *s, int socket, const cl_play_options_t &options)
{
    const double start = KC_Seconds();
    // The values go by position and must follow the member order of play_t.
    play_t p{s, socket, options, {}, {}, start, start, -1, -1, start, 0, -1, 0};
    // Standing still from the start lets moves carry the sign-on commands before play begins.
    CL_StartMover(&p.mover, &p.idle);
    cl_play_result_t result = CL_PLAY_LEFT;
    while (Step(&p, &result)) {
    }
    std::fflush(options.out);
    return result;
}
