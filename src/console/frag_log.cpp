// The frag-log buffers of the persistent record and the frag log file.
#include "console/frag_log.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "clients/server_static.h"
#include "common/file_system.h"
#include "sys/clock.h"
#include "sys/print.h"

FILE *frag_log_file;

namespace
{

constexpr double FRAG_LOG_PERIOD = 600.0;
constexpr int MAX_FRAG_LOGS = 1000;

// The stream's own buffer (see the text log); each line is flushed at once.
char frag_log_buffer[1024];
// The name the open frag log was opened under, for reopening it.
char frag_log_path[MAX_OSPATH + 16];

// Two client names of at most 31 characters and four more bytes fit.
constexpr int FRAG_LINE_SIZE = 2 * MAX_CLIENT_NAME + 8;

msgbuf_t *FillingBuffer()
{
    return &server_static.log[server_static.log_sequence & 1];
}

} // namespace

void SV_LogFragLine(const char *killer, const char *killed)
{
    char line[FRAG_LINE_SIZE];
    std::snprintf(line, sizeof(line), "\\%s\\%s\\\n", killer, killed);
    SZ_AppendText(FillingBuffer(), line);
    if (frag_log_file) {
        std::fputs(line, frag_log_file);
        std::fflush(frag_log_file);
    }
}

double SV_FragLogSwapDueIn()
{
    if (FillingBuffer()->cursize == 0) return HUGE_VAL;
    return server_static.log_time + FRAG_LOG_PERIOD - realtime;
}

void SV_CheckFragLogSwap()
{
    if (FillingBuffer()->cursize == 0 || realtime - server_static.log_time <= FRAG_LOG_PERIOD)
        return;
    server_static.log_time = realtime;
    server_static.log_sequence++;
    SZ_Clear(FillingBuffer());
    Con_Print("beginning fraglog sequence %i\n", server_static.log_sequence);
}

void SV_Fraglogfile_f()
{
    if (frag_log_file) {
        Con_Print("Frag file logging off.\n");
        SV_CloseFragLog();
        return;
    }
    char path[MAX_OSPATH + 16];
    for (int i = 0; i < MAX_FRAG_LOGS; i++) {
        std::snprintf(path, sizeof(path), "%s/frag_%i.log", com_game_path, i);
        // Any existing entry is taken (earlier logs are kept, and a planted
        // link is never written through).
        frag_log_file = COM_CreateNewFile(path);
        if (!frag_log_file && errno == EEXIST) continue;
        if (!frag_log_file) break;
        std::setvbuf(frag_log_file, frag_log_buffer, _IOLBF, sizeof(frag_log_buffer));
        std::snprintf(frag_log_path, sizeof(frag_log_path), "%s", path);
        Con_Print("Logging frags to %s.\n", path);
        return;
    }
    Con_Print("Can't open any logfiles.\n");
}

void SV_CloseFragLog()
{
    if (!frag_log_file) return;
    std::fclose(frag_log_file);
    frag_log_file = nullptr;
}

const char *SV_ReopenFragLog()
{
    if (!frag_log_file) return nullptr;
    std::fclose(frag_log_file);
    // Reopened for appending under its name, never through a link planted
    // there and never waiting on a pipe without a reader.
    int handle = open(frag_log_path,
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    frag_log_file = handle < 0 ? nullptr : fdopen(handle, "a");
    if (!frag_log_file) {
        if (handle >= 0) close(handle);
        return frag_log_path;
    }
    std::setvbuf(frag_log_file, frag_log_buffer, _IOLBF, sizeof(frag_log_buffer));
    return nullptr;
}
