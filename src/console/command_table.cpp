// The command table and the dispatch of one command line.
#include "console/command_table.h"

#include <strings.h>

#include <cstring>

#include "common/cache.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_internal.h"
#include "sys/error.h"
#include "sys/parameters.h"
#include "sys/print.h"

cvar_t cl_warncmd = CVAR("cl_warncmd", "0", 0, 0);
bool command_wait;

namespace
{

struct command_entry_t {
    command_entry_t *next;
    const char *name; // the caller's constant text, not copied
    command_handler_t handler;
};

command_entry_t *command_list;

// Ignores case, while Cmd_Exists compares exactly. Two names that differ only in case can
// therefore both be registered, and the newest, nearest the head, is the one that runs.
command_entry_t *FindCommandNoCase(const char *name)
{
    for (command_entry_t *entry = command_list; entry; entry = entry->next)
        if (!strcasecmp(entry->name, name)) return entry;
    return nullptr;
}

} // namespace

// Cvar_Value gives 0 for an unknown name, so this also works before "developer" is registered.
bool Cmd_WarningsOn()
{
    return cl_warncmd.value != 0.0f || Cvar_Value("developer") != 0.0f;
}

// Each entry is allocated on the hunk, so the hunk must be ready, and host_initialized must still
// be false or Cmd_AddCommand is fatal.
void Cmd_Init()
{
    Cmd_AddCommand("stuffcmds", Cmd_StuffCmds_f);
    Cmd_AddCommand("exec", Cmd_Exec_f);
    Cmd_AddCommand("echo", Cmd_Echo_f);
    Cmd_AddCommand("alias", Cmd_Alias_f);
    Cmd_AddCommand("wait", Cmd_Wait_f);
    // The commands of the memory and the file system, which know nothing of the console.
    Cmd_AddCommand("path", COM_Path_f);
    Cmd_AddCommand("flush", Cache_Flush);
}

void Cmd_Reset()
{
    command_list = nullptr;
    command_wait = false;
    cl_warncmd.value = 0.0f;
    Cmd_ResetAliases();
    Cmd_ResetTokenizer();
}

void Cmd_AddCommand(const char *name, command_handler_t handler)
{
    if (host_initialized) Sys_Error("Cmd_AddCommand after host_initialized");

    const cvar_t *variable = Cvar_Find(name);
    if (variable && variable->string[0]) {
        Con_Print("Cmd_AddCommand: %s already defined as a var\n", name);
        return;
    }
    if (Cmd_Exists(name)) {
        Con_Print("Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    // The entry keeps the name pointer itself, so the caller's text must live as long as the
    // table.
    auto *entry =
        static_cast<command_entry_t *>(Hunk_Alloc(int32_t(sizeof(command_entry_t)), "commands"));
    entry->name = name;
    entry->handler = handler;
    entry->next = command_list;
    command_list = entry;
}

bool Cmd_Exists(const char *name)
{
    for (const command_entry_t *entry = command_list; entry; entry = entry->next)
        if (!strcmp(entry->name, name)) return true;
    return false;
}

// Command, then alias, then console variable; anything else is unknown.
void Cmd_ExecuteLine(const char *text)
{
    // Handlers take no parameters; they read the words of this line through Cmd_Argc and Cmd_Argv.
    Cmd_Tokenize(text);
    if (Cmd_Argc() == 0) return;

    if (const command_entry_t *entry = FindCommandNoCase(Cmd_Argv(0))) {
        // A null handler still claims the name: the line does nothing and no alias or variable is
        // tried.
        if (entry->handler) entry->handler();
        return;
    }
    if (const char *value = Cmd_AliasValueNoCase(Cmd_Argv(0))) {
        // The text is queued in front, not run here. With "b" waiting, an alias holding "a1;a2"
        // gives a1, a2, b. An alias that names itself is queued again rather than recursing, and
        // words typed after the alias name are not passed on.
        Cbuf_InsertText(value);
        return;
    }
    if (Cvar_TryCommand()) return;
    if (Cmd_WarningsOn()) Con_Print("Unknown command \"%s\"\n", Cmd_Argv(0));
}

int Cmd_CheckParm(const char *name)
{
    if (!name) Sys_Error("Cmd_CheckParm: NULL");
    // The search starts after the command name, which leaves 0 free to mean "not found". For "map
    // e1 -x", looking for "-X" returns 2.
    for (int i = 1; i < Cmd_Argc(); i++)
        if (!strcasecmp(name, Cmd_Argv(i))) return i;
    return 0;
}
