#include "host/console_output.h"

#include <cstdarg>
#include <cstdio>

#include "host/server_variables.h"
#include "host/sys.h"
#include "host/text_log.h"

int32_t redirect_mode;

namespace {

constexpr int CONSOLE_PRINT_SIZE = 4096;

// Formats one print call (at most 4095 characters) and sends it on.
void Con_VPrint(const char *format, va_list args)
{
    char text[CONSOLE_PRINT_SIZE];
    vsnprintf(text, sizeof(text), format, args);
    Sys_Printf("%s", text);
    Con_LogText(text);
}

} // namespace

void Con_Print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}

void Con_DevPrint(const char *format, ...)
{
    if (developer.value == 0.0f) return;
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}
