#include "host/text_log.h"

#include "common/file_system.h"
#include "host/console_output.h"
#include "host/frag_log.h"

FILE *text_log_file;

namespace
{

// The stream's buffer is ours, so that switching the log on at run time takes
// no memory from the process heap for it.
char text_log_buffer[4096];

} // namespace

void Con_LogText(const char *text)
{
    if (text_log_file) std::fputs(text, text_log_file); // write errors are ignored
}

void SV_Logfile_f()
{
    if (text_log_file) {
        Con_Print("File logging off.\n");
        std::fclose(text_log_file);
        text_log_file = nullptr;
        return;
    }
    char path[MAX_OSPATH + 16];
    std::snprintf(path, sizeof(path), "%s/kserver.log", com_game_path);
    // Printed before the file opens, so the line is not in the new log.
    Con_Print("Logging text to %s.\n", path);
    text_log_file = std::fopen(path, "w");
    if (!text_log_file) {
        Con_Print("failed.\n");
        return;
    }
    std::setvbuf(text_log_file, text_log_buffer, _IOLBF, sizeof(text_log_buffer));
}

void SV_CloseLogFiles()
{
    if (text_log_file) {
        std::fclose(text_log_file);
        text_log_file = nullptr;
    }
    SV_CloseFragLog();
}
