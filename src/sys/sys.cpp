#include "sys/sys.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "sys/clock.h"
#include "sys/output_stream.h"

namespace
{

constexpr int CONSOLE_LINE = 256;

char console_line[CONSOLE_LINE + 1];
int console_length;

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

void Sys_Quit()
{
    Sys_RestoreConsole();
    Sys_StreamDrain(&sys_standard_output, EXIT_DRAIN_SECONDS);
    exit(0);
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
    Sys_ResetClock();
    input_ended = false;
    last_was_cr = false;
}
