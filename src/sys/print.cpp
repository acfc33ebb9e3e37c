/*
 * Formats console text and hands it to the installed output or, when there is none, to the default
 * one, which writes to standard output and then to the log copy. Sys_Printf bypasses the installed
 * output and goes straight to the stream.
 */
#include "sys/print.h"

#include <cstdarg>
#include <cstdio>

#include "sys/output_stream.h"
#include "sys/outside_text.h"

bool con_developer_on;
bool sys_nostdout_on;

namespace
{

constexpr int CONSOLE_PRINT_SIZE = 4096;

print_output_t print_output;
print_finish_t print_finish;
log_copy_t log_copy;

// Formats one print call (at most 4095 characters) and sends it on.
void Con_VPrint(const char *format, va_list args)
{
    char text[CONSOLE_PRINT_SIZE];
    int length = vsnprintf(text, sizeof(text), format, args);
    if (length < 0) return;
    // vsnprintf returns the length the whole text would have had: 5000 becomes 4095, which is what
    // text holds.
    if (length >= CONSOLE_PRINT_SIZE) length = CONSOLE_PRINT_SIZE - 1;
    if (print_output)
        print_output(text, length);
    else
        Sys_DefaultPrintOutput(text, length);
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
    if (!con_developer_on) return;
    va_list args;
    va_start(args, format);
    Con_VPrint(format, args);
    va_end(args);
}

void Sys_Printf(const char *format, ...)
{
    if (sys_nostdout_on) return;
    char text[CONSOLE_PRINT_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // No byte that a terminal takes as a control reaches it.
    static char shown[4 * CONSOLE_PRINT_SIZE];
    // An escape takes four bytes, so even 4095 control bytes (16380) fit uncut with their zero.
    size_t length = COM_EscapeText(shown, sizeof(shown), text, true);
    fflush(stdout); // nothing waits there in the server; tests print through it
    Sys_StreamWrite(&sys_standard_output, shown, length);
}

print_output_t Sys_SetPrintOutput(print_output_t output, print_finish_t finish)
{
    print_output_t previous = print_output;
    print_output = output;
    // The old finish is not returned: putting an output back without naming its finish leaves it
    // with none.
    print_finish = finish;
    return previous;
}

void Sys_FinishPrintOutput(const char *line)
{
    if (print_finish) print_finish(line);
}

void Sys_DefaultPrintOutput(const char *text, int)
{
    Sys_Printf("%s", text);
    // The log gets the unescaped text, even while sys_nostdout_on silences standard output.
    Sys_CopyToLog(text);
}

void Sys_SetLogCopy(log_copy_t copy)
{
    log_copy = copy;
}

void Sys_ResetPrint()
{
    print_output = nullptr;
    print_finish = nullptr;
    log_copy = nullptr;
    con_developer_on = sys_nostdout_on = false;
}

void Sys_CopyToLog(const char *text)
{
    if (log_copy) log_copy(text);
}
