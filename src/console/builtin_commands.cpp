// The built-in commands "stuffcmds", "exec", "echo" and "wait".
#include <cstring>

#include "common/args.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "common/zone.h"
#include "console/command_buffer.h"
#include "console/command_internal.h"
#include "console/command_table.h"
#include "sys/print.h"

namespace
{

// The argument table from the second entry on, joined with single spaces
// (empty entries skipped), in a zone block the caller frees.
char *JoinProcessArguments()
{
    size_t total = 1;
    for (int i = 1; i < com_argc; i++)
        if (com_argv[i]) total += strlen(com_argv[i]) + 1;

    char *text = static_cast<char *>(Z_Malloc(int32_t(total)));
    size_t length = 0;
    for (int i = 1; i < com_argc; i++) {
        if (!com_argv[i] || !com_argv[i][0]) continue;
        if (length) text[length++] = ' ';
        size_t part = strlen(com_argv[i]);
        memcpy(text + length, com_argv[i], part);
        length += part;
    }
    text[length] = 0;
    return text;
}

// Each "+" starts a command running up to the next "+" or "-" or the end;
// every command is followed by a newline. Writes into commands, which holds
// at least strlen(text) + 1 bytes (each "+" becomes a newline).
void CollectPlusCommands(const char *text, char *commands)
{
    size_t length = 0;
    for (const char *p = text; *p; p++) {
        if (*p != '+') continue;
        const char *end = p + 1;
        while (*end && *end != '+' && *end != '-')
            end++;
        size_t part = size_t(end - (p + 1));
        memcpy(commands + length, p + 1, part);
        length += part;
        commands[length++] = '\n';
        p = end - 1;
    }
    commands[length] = 0;
}

} // namespace

void Cmd_StuffCmds_f()
{
    char *text = JoinProcessArguments();
    size_t size = strlen(text) + 1;
    char *commands = static_cast<char *>(Z_Malloc(int32_t(size)));
    CollectPlusCommands(text, commands);
    if (commands[0]) Cbuf_InsertText(commands);
    Z_Free(commands);
    Z_Free(text);
}

void Cmd_Exec_f()
{
    if (Cmd_Argc() != 2) {
        Con_Print("exec <filename> : execute a script file\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    int32_t mark = Hunk_LowMark();
    const uint8_t *script = COM_LoadFileToHunk(name);
    if (!script) {
        Con_Print("couldn't exec %s\n", name);
        return;
    }
    if (Cmd_WarningsOn()) Con_Print("execing %s\n", name);
    Cbuf_InsertText(reinterpret_cast<const char *>(script));
    Hunk_FreeToLowMark(mark);
}

void Cmd_Echo_f()
{
    for (int i = 1; i < Cmd_Argc(); i++)
        Con_Print("%s ", Cmd_Argv(i));
    Con_Print("\n");
}

void Cmd_Wait_f()
{
    command_wait = true;
}
