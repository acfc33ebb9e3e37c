#include "sys/error.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "sys/output_stream.h"
#include "sys/outside_text.h"
#include "sys/print.h"
#include "sys/shutdown.h"
#include "sys/sys.h"

namespace
{

constexpr int ERROR_BUFFER_SIZE = 1024;

char error_text[ERROR_BUFFER_SIZE];
bool in_error;
bool in_system_error;

} // namespace

void Sys_Error(const char *format, ...)
{
    char text[ERROR_BUFFER_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Sys_RestoreConsole();
    char line[sizeof(text) + 16];
    snprintf(line, sizeof(line), "ERROR: %s\n", text);
    // The logs keep the reason and lose nothing written before it (the log
    // copy shows control bytes as escapes, as below). A step that fails again
    // does not run the steps a second time.
    if (!in_system_error) {
        in_system_error = true;
        Sys_CopyToLog(line);
        Sys_RunShutdownHooks(nullptr);
    }
    char shown[4 * sizeof(line)];
    size_t length = COM_EscapeText(shown, sizeof(shown), line, true);
    fflush(stdout); // what others wrote through the C library comes first
    Sys_StreamWrite(&sys_standard_output, shown, length);
    Sys_StreamDrain(&sys_standard_output, EXIT_DRAIN_SECONDS);
    _exit(1);
}

void SV_Error(const char *format, ...)
{
    if (in_error) Sys_Error("SV_Error: recursively entered (%s)", error_text);
    in_error = true;

    va_list args;
    va_start(args, format);
    vsnprintf(error_text, sizeof(error_text), format, args);
    va_end(args);

    char line[ERROR_BUFFER_SIZE + 16];
    snprintf(line, sizeof(line), "SV_Error: %s\n", error_text);
    Sys_FinishPrintOutput(line);
    Con_Print("%s", line);
    char final_text[ERROR_BUFFER_SIZE + 32];
    snprintf(final_text, sizeof(final_text), "server crashed: %s\n", error_text);
    Sys_RunShutdownHooks(final_text);
    Sys_Error("SV_Error: %s\n", error_text);
}
