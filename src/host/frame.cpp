#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "clients/client_life.h"
#include "clients/server_static.h"
#include "common/info.h"
#include "common/parse.h"
#include "console/command_buffer.h"
#include "console/frag_log.h"
#include "console/server_variables.h"
#include "console/text_log.h"
#include "host/host.h"
#include "host/service_notify.h"
#include "net/connectionless.h"
#include "net/master_servers.h"
#include "net/udp_transport.h"
#include "progs/level_state.h"
#include "send/client_frame_messages.h"
#include "sys/clock.h"
#include "sys/output_stream.h"
#include "sys/print.h"
#include "sys/shutdown.h"
#include "sys/sys.h"
#include "world/physics.h"

namespace
{

constexpr int STATS_PERIOD = 100;
constexpr double OUTPUT_RETRY_SECONDS = 0.01;

double previous_frame_end;
bool frames_started;
volatile sig_atomic_t quit_requested;
volatile sig_atomic_t reopen_requested;
// The main loop's wait before this frame found the socket, or the console,
// with nothing to read (SV_NoteWaitResult); cleared by every frame.
bool socket_found_empty;
bool console_found_empty;
// The string storage of the two password variables when needpass was last computed.
const char *known_password;
const char *known_spectator_password;

void SV_RecordFrameCost(double frame_start, double frame_end)
{
    server_stats_t &stats = server_static.stats;
    stats.active += frame_end - frame_start;
    stats.frame_count++;
    if (stats.frame_count < STATS_PERIOD) return;
    stats.latched_active = stats.active;
    stats.latched_idle = stats.idle;
    stats.latched_packets = stats.packets;
    stats.active = stats.idle = 0;
    stats.frame_count = stats.packets = 0;
}

// Frame times come from a millisecond clock, so the real time of the last
// frame trails the wall clock by up to a millisecond. Without the reading the
// real time was advanced to (SV_NoteFrameClock), polling resumes this long
// before a timed step is due, and the frame that runs it is the same polling
// frame as without the wait.
constexpr double TIMED_STEP_LEAD = 0.002;
// With that reading the wait ends at the start of the first millisecond whose
// reading may run the step: the sums of float frame times that the due times
// come from may put the step this much earlier than their exact value.
constexpr double TIMED_STEP_ROUNDING = 1e-6;
// Above this a due time bounds nothing: the idle limit ends the wait first.
constexpr double FAR_DUE_SECONDS = 1.0;

bool frame_clock_known;
double frame_clock;

bool PasswordIsSet(const char *text)
{
    return text[0] && strcmp(text, "none") != 0;
}

} // namespace

// The first signal asks for the orderly stop between frames; a second one
// while that is still pending means the frame does not end (a program stuck in
// a loop), so the process ends at once.
void SV_RequestQuit(int)
{
    if (quit_requested) Sys_StopFromSignal();
    quit_requested = 1;
}

void SV_RequestLogReopen(int)
{
    reopen_requested = 1;
}

void SV_ResetFrameState()
{
    reopen_requested = 0;
    socket_found_empty = console_found_empty = false;
    frame_clock_known = false;
    previous_frame_end = 0;
    frames_started = false;
    quit_requested = 0;
    known_password = known_spectator_password = nullptr;
}

// A datagram or key that arrives after the wait looked is still pending when
// the next wait starts, which then ends at once: the frame that reads it is
// the next one, as if it had come a few microseconds later. So the frame does
// not ask the socket or the console again for what the wait just saw missing.
void SV_NoteWaitResult(int ready, bool console_watched)
{
    socket_found_empty = !(ready & NET_READY_SOCKET);
    console_found_empty = console_watched && !(ready & NET_READY_OTHER) && Sys_ConsoleWaitIsExact();
}

int64_t (*sv_clock_microseconds)() = Sys_Microseconds;

void SV_NoteFrameClock(double seconds)
{
    frame_clock = seconds;
    frame_clock_known = true;
}

void SV_ReadConsoleInput()
{
    while (const char *line = Sys_ReadConsoleLine()) {
        Cbuf_AddText(line);
        Cbuf_AddText("\n");
    }
}

void SV_UpdateNeedPass()
{
    if (password.string == known_password && spectator_password.string == known_spectator_password)
        return;
    known_password = password.string;
    known_spectator_password = spectator_password.string;

    int need = 0;
    if (PasswordIsSet(password.string)) need |= 1;
    if (PasswordIsSet(spectator_password.string)) need |= 2;
    Con_Print("Updated needpass.\n");
    if (need)
        Info_SetValue(server_static.info, "needpass", va("%i", need), MAX_SERVERINFO_STRING);
    else
        Info_SetValue(server_static.info, "needpass", "", MAX_SERVERINFO_STRING);
}

// A pause, text left in the command buffer by "wait", a quit request and a
// client slot with work of its own (SV_ClientsHaveFrameWork) keep frames at the
// polling rate. Otherwise a frame does nothing unasked but its timed steps:
// physics (with the game program's thinks), the frag-log swap, the heartbeat
// and the time-outs of silent clients and zombies. Everything else a frame
// does for a client follows a datagram from it, and datagrams and console keys
// end the wait themselves, so between the timed steps the frames that the
// polling wait would run find nothing to do.
int SV_FrameWaitMicroseconds()
{
    if (quit_requested || reopen_requested || sv.paused || command_buffer.cursize > 0 ||
        SV_ClientsHaveFrameWork())
        return FRAME_POLL_MICROSECONDS;
    double due = SV_PhysicsDueIn();
    due = std::fmin(due, SV_FragLogSwapDueIn());
    due = std::fmin(due, SV_HeartbeatDueIn());
    due = std::fmin(due, SV_TimeOutDueIn());
    // Console text that a slow reader has not taken yet is offered again soon.
    if (Sys_OutputPending()) due = std::fmin(due, OUTPUT_RETRY_SECONDS);
    if (frame_clock_known && due < FAR_DUE_SECONDS) {
        // The next frame adds the clock's advance since frame_clock to the
        // real time, so the step is due once the clock reads frame_clock + due.
        // A step that the millisecond then reached does not run after all (the
        // rounding) is polled for until the next one, as the polling wait does.
        double millisecond = std::ceil((frame_clock + due - TIMED_STEP_ROUNDING) * 1000);
        int64_t wait = int64_t(millisecond) * 1000 - sv_clock_microseconds();
        if (wait <= 0) return FRAME_POLL_MICROSECONDS;
        return wait < IDLE_WAIT_LIMIT_MICROSECONDS ? int(wait) : IDLE_WAIT_LIMIT_MICROSECONDS;
    }
    double wait = (due - TIMED_STEP_LEAD) * 1e6;
    if (wait <= FRAME_POLL_MICROSECONDS) return FRAME_POLL_MICROSECONDS;
    return wait < IDLE_WAIT_LIMIT_MICROSECONDS ? int(wait) : IDLE_WAIT_LIMIT_MICROSECONDS;
}

void SV_RunFrame(float time)
{
    // SIGINT and SIGTERM end the server the orderly way, between frames.
    if (quit_requested) SV_Quit();
    if (reopen_requested) {
        reopen_requested = 0;
        SV_NotifyReloading(false);
        SV_ReopenLogFiles();
        SV_NotifyReloading(true);
    }

    double frame_start = Sys_Seconds();
    server_static.stats.idle += frames_started ? frame_start - previous_frame_end : 0.0;

    (void)rand(); // the generator advances every frame

    if (!sv.paused) {
        realtime += time;
        sv.time += time;
    }

    SV_DropTimedOutClients();
    SV_CheckFragLogSwap();

    if (!sv.paused) SV_PhysicsFrame();

    if (!socket_found_empty) SV_ReadPackets();

    if (!console_found_empty) SV_ReadConsoleInput();
    Cbuf_Execute();
    SV_UpdateNeedPass();

    SV_SendClientMessages();
    SV_MasterHeartbeat();
    Sys_FlushOutput();

    double frame_end = Sys_Seconds();
    SV_RecordFrameCost(frame_start, frame_end);
    previous_frame_end = frame_end;
    frames_started = true;
    socket_found_empty = console_found_empty = false;
}
