// The console print path every module prints through. Text goes to one
// output: by default standard output (Sys_Printf) and the log copy; a
// remote request being served replaces it while it collects the reply.
#pragma once

void Con_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints only while con_developer_on is set.
void Con_DevPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Standard output, unless sys_nostdout_on is set.
void Sys_Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Mirrors of the "developer" and "sys_nostdout" variables, kept by their records.
extern bool con_developer_on;
extern bool sys_nostdout_on;

// Where the formatted text of one print call goes (length characters, at most 4095).
using print_output_t = void (*)(const char *text, int length);

// What the exit paths do while an output is installed, with the line that
// says why the server stops: an output that collects text for a requester
// sends it now, since the process ends before any later flush.
using print_finish_t = void (*)(const char *line);

// Installs the output (and its finish) and returns the output it replaces;
// null is the default output.
print_output_t Sys_SetPrintOutput(print_output_t output, print_finish_t finish = nullptr);
// The exit paths, before they print the line themselves: the installed
// output's finish, if it has one.
void Sys_FinishPrintOutput(const char *line);
// The default output with nothing replaced: standard output and the log copy.
void Sys_DefaultPrintOutput(const char *text, int length);

// Where the default output (and Sys_Error, with its reason) copies console
// text, besides standard output: the text log's writer once it is set.
using log_copy_t = void (*)(const char *text);
void Sys_SetLogCopy(log_copy_t copy);
void Sys_CopyToLog(const char *text);

// Back to the start-up state (tests): the default output, no log copy, both flags clear.
void Sys_ResetPrint();
