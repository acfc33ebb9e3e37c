#include "host/sys.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "common/outside_text.h"
#include "console/cvar.h"
#include "host/text_log.h"
#include "sys/output_stream.h"

extern cvar_t sys_nostdout;

namespace
{

constexpr int CONSOLE_LINE = 256;
constexpr int PRINT_SIZE = 4096;
// At exit the reader of standard output gets this long to take what waits.
constexpr double EXIT_DRAIN_SECONDS = 1.0;

char console_line[CONSOLE_LINE + 1];
int console_length;
bool clock_started;
long clock_base;

// Console input mode of this process.
bool input_is_terminal;
bool input_ended;
// The last read found a terminal's end (a hang-up) or failed: poll would
// report it readable at once, so the main loop's wait does not watch it.
bool input_unwatched;
bool terminal_saved; // saved_terminal holds the terminal's modes from before
bool terminal_raw;   // this process has put the terminal in raw mode
termios saved_terminal;
bool last_was_cr; // a pipe's CR LF ends one line, not two

} // namespace

void Sys_Error(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Sys_RestoreConsole();
    char line[sizeof(text) + 16];
    char shown[4 * sizeof(line)];
    snprintf(line, sizeof(line), "ERROR: %s\n", text);
    size_t length = COM_EscapeText(shown, sizeof(shown), line, true);
    // The logs keep the reason and lose nothing written before it.
    Con_LogBytes(shown, length);
    SV_CloseLogFiles();
    fflush(stdout); // what others wrote through the C library comes first
    Sys_StreamWrite(&sys_standard_output, shown, length);
    Sys_StreamDrain(&sys_standard_output, EXIT_DRAIN_SECONDS);
    _exit(1);
}

void Sys_Printf(const char *format, ...)
{
    if (sys_nostdout.value != 0.0f) return;
    char text[PRINT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // No byte that a terminal takes as a control reaches it.
    static char shown[4 * PRINT_SIZE];
    size_t length = COM_EscapeText(shown, sizeof(shown), text, true);
    fflush(stdout); // nothing waits there in the server; tests print through it
    Sys_StreamWrite(&sys_standard_output, shown, length);
}

void Sys_Quit()
{
    Sys_RestoreConsole();
    Sys_StreamDrain(&sys_standard_output, EXIT_DRAIN_SECONDS);
    exit(0);
}

namespace
{

timeval ClockNow()
{
    timeval now;
    gettimeofday(&now, nullptr);
    if (!clock_started) {
        clock_base = now.tv_sec;
        clock_started = true;
    }
    return now;
}

} // namespace

double Sys_Seconds()
{
    timeval now = ClockNow();
    return double(now.tv_sec - clock_base) + double(now.tv_usec / 1000) * 0.001;
}

int64_t Sys_Microseconds()
{
    timeval now = ClockNow();
    return int64_t(now.tv_sec - clock_base) * 1000000 + now.tv_usec;
}

void Sys_MakeDirectory(const char *path)
{
    mkdir(path, 0777);
}

namespace
{

// Whether this process is in the foreground of the terminal on standard input.
// Only then may it change the terminal's modes or read from it: a server
// started in the background of an interactive shell shares that terminal.
bool InForeground()
{
    pid_t group = tcgetpgrp(STDIN_FILENO);
    return group != -1 && group == getpgrp();
}

// Keys without line editing or echo, and reads that return at once with
// nothing pending. The terminal's own modes are saved first, once.
void EnterRawMode()
{
    if (terminal_raw || !InForeground()) return;
    if (!terminal_saved) {
        if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
        terminal_saved = true;
        atexit(Sys_RestoreConsole);
    }
    termios raw = saved_terminal;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal_raw = true;
}

bool InputPending()
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP | POLLERR));
}

} // namespace

// Safe in a signal handler: only async-signal-safe calls.
void Sys_RestoreConsole()
{
    if (terminal_raw && InForeground()) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    terminal_raw = false;
}

void Sys_StopFromSignal()
{
    Sys_RestoreConsole();
    static const char line[] = "Server stopped in the middle of a frame.\n";
    if (write(STDOUT_FILENO, line, sizeof(line) - 1) < 0) {
        // nothing more can be done about a closed output
    }
    _exit(1);
}

// Standard input is never made non-blocking: its open file is shared with
// the shell that started the server. Reads happen only when poll says a key
// or the end is there.
void Sys_InitConsoleInput()
{
    // A closed standard input has nothing to read, ever.
    input_ended = fcntl(STDIN_FILENO, F_GETFD) == -1;
    input_unwatched = false;
    input_is_terminal = isatty(STDIN_FILENO);
    if (input_is_terminal) EnterRawMode();
}

namespace
{

void Echo(const char *bytes, size_t length)
{
    if (input_is_terminal && write(STDOUT_FILENO, bytes, length) < 0) {
        // the echo is a courtesy; a closed terminal is not an error
    }
}

// One key of the line editor; returns the completed line or null.
const char *ConsoleKey(unsigned char key)
{
    // A pipe's CR LF is one line end; on a terminal Enter arrives as a line feed.
    if (key == '\n' && last_was_cr) {
        last_was_cr = false;
        return nullptr;
    }
    last_was_cr = key == '\r';
    if (key == '\r' || key == '\n') {
        Echo("\n", 1);
        console_line[console_length] = 0;
        console_length = 0;
        return console_line;
    }
    if (key == 8 || key == 127) {
        if (console_length > 0) {
            Echo("\b \b", 3);
            console_length--;
        }
        return nullptr;
    }
    Echo(reinterpret_cast<const char *>(&key), 1);
    console_line[console_length++] = char(key);
    if (console_length == CONSOLE_LINE) console_length = 0;
    return nullptr;
}

} // namespace

const char *Sys_ReadConsoleLine()
{
    if (input_ended) return nullptr;
    if (input_is_terminal) {
        // In the background the shell owns the terminal and its modes; back in
        // the foreground the keys are read raw again.
        if (!InForeground()) {
            terminal_raw = false;
            return nullptr;
        }
        EnterRawMode();
    }
    unsigned char key;
    for (;;) {
        if (!InputPending()) return nullptr;
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 0) {
            // end of input stops console reading only; the server runs on
            input_ended = !input_is_terminal;
            input_unwatched = input_is_terminal;
            return nullptr;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            input_unwatched = true;
            return nullptr;
        }
        input_unwatched = false;
        const char *line = ConsoleKey(key);
        if (line) return line;
    }
}

int Sys_ConsoleInputDescriptor()
{
    if (input_ended || input_unwatched) return -1;
    if (input_is_terminal && !InForeground()) return -1;
    return STDIN_FILENO;
}

bool Sys_ConsoleWaitIsExact()
{
    return !input_is_terminal;
}

void Sys_Reset()
{
    Sys_ResetOutput();
    input_unwatched = false;
    console_length = 0;
    clock_started = false;
    input_ended = false;
    last_was_cr = false;
}
