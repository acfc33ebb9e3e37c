#include "console/text_log.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/event_log.h"
#include "common/file_system.h"
#include "console/frag_log.h"
#include "sys/output_stream.h"
#include "sys/outside_text.h"
#include "sys/print.h"

namespace
{

constexpr int LOG_TEXT_SIZE = 4096;
// At shutdown a slow reader of the log (a FIFO) gets this long.
constexpr double CLOSE_DRAIN_SECONDS = 1.0;

// Written without blocking, like standard output: a log that is a FIFO with a
// slow reader never holds up a frame.
output_stream_t text_log{-1, 0, 0, 0, true, {}};
// The name the open text log was opened under, for reopening it.
char text_log_path[MAX_OSPATH + 16];

// Opening a FIFO that nobody reads would wait for a reader: it fails instead.
int OpenTextLog(const char *path, int mode)
{
    return open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | mode, 0666);
}

// Closes the open text log and opens it again, appending; the name when
// that failed (the text log is then off).
const char *ReopenTextLog()
{
    if (text_log.fd < 0) return nullptr;
    Con_CloseTextLog();
    text_log.fd = OpenTextLog(text_log_path, O_APPEND);
    if (text_log.fd < 0) return text_log_path;
    return nullptr;
}

} // namespace

bool Con_TextLogOpen()
{
    return text_log.fd >= 0;
}

void Con_LogText(const char *text)
{
    if (text_log.fd < 0) return;
    static char shown[4 * LOG_TEXT_SIZE];
    size_t length = COM_EscapeText(shown, sizeof(shown), text, true);
    Sys_StreamWrite(&text_log, shown, length); // write errors are ignored
}

void Con_CloseTextLog()
{
    if (text_log.fd < 0) return;
    Sys_StreamDrain(&text_log, CLOSE_DRAIN_SECONDS);
    close(text_log.fd);
    text_log.fd = -1;
    Sys_StreamDiscard(&text_log);
}

void SV_Logfile_f()
{
    if (text_log.fd >= 0) {
        Con_Print("File logging off.\n");
        Con_CloseTextLog();
        return;
    }
    char *path = text_log_path;
    std::snprintf(path, sizeof(text_log_path), "%s/kserver.log", com_game_path);
    // Printed before the file opens, so the line is not in the new log.
    Con_Print("Logging text to %s.\n", path);
    text_log.fd = OpenTextLog(path, O_TRUNC);
    if (text_log.fd < 0) {
        Con_Print("failed.\n");
        return;
    }
    Sys_StreamDiscard(&text_log);
    Sys_RegisterStream(&text_log);
    Sys_SetLogCopy(Con_LogText);
}

void SV_CloseLogFiles()
{
    Con_CloseTextLog();
    SV_CloseFragLog();
    EventLog_Close();
}

void SV_ReopenLogFiles()
{
    const char *failed[] = {ReopenTextLog(), SV_ReopenFragLog(), EventLog_Reopen()};
    char line[3 * (MAX_OSPATH + 16)] = "Log files reopened";
    const char *separator = "; could not reopen ";
    for (const char *path : failed) {
        if (!path) continue;
        size_t length = std::strlen(line);
        std::snprintf(line + length, sizeof(line) - length, "%s%s", separator, path);
        separator = ", ";
    }
    // After the reopening, so that the line starts the new text log.
    Con_Print("%s.\n", line);
}
