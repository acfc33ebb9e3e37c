// Start-up, the frame loop and the steps of the exits.
#pragma once

#include <cstdint>

#include "sys/parameters.h"

constexpr int MIN_MEMORY = 5570560; // what "-minmemory" selects and the least start-up accepts

void SV_Init(host_parameters_t *parameters);
void SV_RunFrame(float time);
// Registers the steps of every exit in their order: the final message to the
// clients, the service manager's stopping notice, the farewell to the
// masters, the logs, the network.
void SV_RegisterShutdownHooks();
void SV_BroadcastFinalMessage(const char *text);
int32_t SV_BuildNumber();
// The build's date ("Mmm dd yyyy") and time of day ("hh:mm:ss").
const char *SV_BuildDate();
const char *SV_BuildTime();
// The build number of a date in the "Mmm dd yyyy" form of the compiler's __DATE__.
int32_t SV_BuildNumberOf(const char *date);
void SV_UpdateNeedPass();

// The main loop's wait for the socket (or a console key) before the next frame.
constexpr int FRAME_POLL_MICROSECONDS = 100;
// The longest wait of an idle server.
constexpr int IDLE_WAIT_LIMIT_MICROSECONDS = 100000;
// How long the main loop may wait before the next frame: the polling interval
// while anything may need a frame at that rate, otherwise only until shortly
// before the next timed step (physics, time-outs, frag-log swap, heartbeat).
int SV_FrameWaitMicroseconds();
// What that wait found ready (NET_READY_ bits of NET_WaitReadable) and whether
// it watched the console; the next frame skips the reads the wait found empty.
void SV_NoteWaitResult(int ready, bool console_watched);
// The Sys_Seconds reading that the real time was last advanced to, which the
// main loop gives after every frame. With it the wait before a timed step ends
// at the start of the clock's millisecond that runs the step, instead of
// polling towards it.
void SV_NoteFrameClock(double seconds);
// The clock that wait reads: Sys_Microseconds, unless a test replaces it.
extern int64_t (*sv_clock_microseconds)();
void SV_ReadConsoleInput();

// Signal handler for SIGINT and SIGTERM: the next frame runs the orderly exit.
void SV_RequestQuit(int signal);
// Signal handler for SIGHUP: the next frame reopens the log files.
void SV_RequestLogReopen(int signal);
// Forgets the frame loop's memory (previous frame end, needpass identities, quit request).
void SV_ResetFrameState();
