#include "host/text_log.h"

#include <cstring>

#include "common/file_system.h"
#include "host/console_output.h"
#include "host/frag_log.h"

FILE *text_log_file;

namespace
{

// The stream's buffer is ours, so that switching the log on at run time takes
// no memory from the process heap for it.
char text_log_buffer[4096];
// The name the open text log was opened under, for reopening it.
char text_log_path[MAX_OSPATH + 16];

// Closes the open text log and opens it again, appending; the name when
// that failed (the text log is then off).
const char *ReopenTextLog()
{
    if (!text_log_file) return nullptr;
    std::fclose(text_log_file);
    text_log_file = std::fopen(text_log_path, "a");
    if (!text_log_file) return text_log_path;
    std::setvbuf(text_log_file, text_log_buffer, _IOLBF, sizeof(text_log_buffer));
    return nullptr;
}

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
    char *path = text_log_path;
    std::snprintf(path, sizeof(text_log_path), "%s/kserver.log", com_game_path);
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

void SV_ReopenLogFiles()
{
    const char *failed[] = {ReopenTextLog(), SV_ReopenFragLog()};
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
