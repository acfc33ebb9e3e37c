// Start-up, the frame loop, fatal server errors and the orderly shutdown.
#pragma once

#include <cstdint>

constexpr float SERVER_VERSION = 2.40f;
constexpr int MIN_MEMORY = 5570560; // what "-minmemory" selects and the least start-up accepts

struct host_parameters_t {
    const char *base_directory;
    const char *cache_directory;
    int32_t argc;
    const char **argv;
    void *memory_base;
    int32_t memory_size;
};

extern host_parameters_t host_parameters;
extern double realtime;
extern bool host_initialized;
extern int host_hunk_level;

void SV_Init(host_parameters_t *parameters);
void SV_RunFrame(float time);
[[noreturn]] void SV_Error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SV_Shutdown();
void SV_BroadcastFinalMessage(const char *text);
bool SV_IsPaused();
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

// The orderly exit of "quit" and of SIGINT/SIGTERM: final message, "Shutting down.", status 0.
[[noreturn]] void SV_Quit();
