#include "host/sys.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "console/cvar.h"
#include "host/text_log.h"

extern cvar_t sys_nostdout;

namespace {

constexpr int CONSOLE_LINE = 256;

char console_line[CONSOLE_LINE + 1];
int console_length;
bool clock_started;
long clock_base;

// Console input mode of this process.
bool input_is_terminal;
bool input_ended;
bool terminal_saved;
termios saved_terminal;
int saved_flags = -1;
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
    // The logs keep the reason and lose nothing written before it.
    if (text_log_file) fprintf(text_log_file, "ERROR: %s\n", text);
    SV_CloseLogFiles();
    fflush(stdout);
    fprintf(stdout, "ERROR: %s\n", text);
    fflush(stdout);
    _exit(1);
}

void Sys_Printf(const char *format, ...)
{
    if (sys_nostdout.value != 0.0f) return;
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

void Sys_Quit()
{
    Sys_RestoreConsole();
    fflush(stdout);
    exit(0);
}

double Sys_Seconds()
{
    timeval now;
    gettimeofday(&now, nullptr);
    if (!clock_started) {
        clock_base = now.tv_sec;
        clock_started = true;
    }
    return double(now.tv_sec - clock_base) + double(now.tv_usec / 1000) * 0.001;
}

void Sys_MakeDirectory(const char *path) { mkdir(path, 0777); }

void Sys_RestoreConsole()
{
    if (terminal_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_saved = false;
    }
    if (saved_flags != -1) {
        fcntl(STDIN_FILENO, F_SETFL, saved_flags);
        saved_flags = -1;
    }
}

void Sys_InitConsoleInput()
{
    input_ended = false;
    input_is_terminal = isatty(STDIN_FILENO);
    if (input_is_terminal && tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
        termios raw = saved_terminal;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) terminal_saved = true;
        atexit(Sys_RestoreConsole);
    }
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags != -1 && fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) == 0) saved_flags = flags;
}

namespace {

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
    unsigned char key;
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 0) {
            // end of input stops console reading only; the server runs on
            input_ended = !input_is_terminal;
            return nullptr;
        }
        if (got < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        const char *line = ConsoleKey(key);
        if (line) return line;
    }
}

void Sys_Reset()
{
    console_length = 0;
    clock_started = false;
    input_ended = false;
    last_was_cr = false;
}
