// The frag-log buffers of the persistent record and the frag log file.
#include "host/frag_log.h"

#include "host/console_output.h"
#include "host/host.h"
#include "host/server_static.h"

FILE *frag_log_file;

namespace
{

constexpr double FRAG_LOG_PERIOD = 600.0;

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

void SV_CheckFragLogSwap()
{
    if (FillingBuffer()->cursize == 0 || realtime - server_static.log_time <= FRAG_LOG_PERIOD)
        return;
    server_static.log_time = realtime;
    server_static.log_sequence++;
    SZ_Clear(FillingBuffer());
    Con_Print("beginning fraglog sequence %i\n", server_static.log_sequence);
}
