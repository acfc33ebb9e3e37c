#include "host/console_output.h"

#include <cstdarg>
#include <cstdio>

#include "host/server_variables.h"
#include "host/sys.h"

namespace {

constexpr int CONSOLE_PRINT_SIZE = 4096;

void Con_Output(const char *text) { Sys_Printf("%s", text); }

} // namespace

void Con_Print(const char *format, ...)
{
    char text[CONSOLE_PRINT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Con_Output(text);
}

void Con_DevPrint(const char *format, ...)
{
    if (developer.value == 0.0f) return;
    char text[CONSOLE_PRINT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Con_Output(text);
}
