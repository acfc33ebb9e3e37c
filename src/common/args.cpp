#include "common/args.h"

#include <cstring>

#include "sys/print.h"

int com_argc;
const char *com_argv[ARGV_TABLE_SIZE];

namespace
{

// The game client's safe-mode switches; the server reads none of them.
const char *const SAFE_ARGS[] = {"-stdvid",    "-nolan", "-nosound",
                                 "-nocdaudio", "-nojoy", "-nomouse"};
constexpr int NUM_SAFE_ARGS = int(sizeof(SAFE_ARGS) / sizeof(SAFE_ARGS[0]));
static_assert(MAX_NUM_ARGVS + NUM_SAFE_ARGS + 1 == ARGV_TABLE_SIZE);

const char *const CLOSING_ARG = " ";

} // namespace

void COM_InitArgs(int count, const char **table)
{
    for (const char *&entry : com_argv)
        entry = nullptr;

    bool safe = false;
    com_argc = 0;
    for (int i = 0; i < count && com_argc < MAX_NUM_ARGVS; i++) {
        com_argv[com_argc++] = table[i];
        if (table[i] && std::strcmp(table[i], "-safe") == 0) safe = true;
    }
    if (safe)
        for (const char *arg : SAFE_ARGS)
            com_argv[com_argc++] = arg;
    com_argv[com_argc] = CLOSING_ARG;
}

int COM_CheckParm(const char *name)
{
    for (int i = 1; i < com_argc; i++)
        if (com_argv[i] && std::strcmp(com_argv[i], name) == 0) return i;
    return 0;
}

// The table keeps its closing " " entry, so at most ARGV_TABLE_SIZE - 1
// arguments fit; a further one is refused with a message.
void COM_AddParm(const char *text)
{
    if (com_argc >= ARGV_TABLE_SIZE - 1) {
        Con_Print("COM_AddParm: argument table full, \"%s\" not added\n", text);
        return;
    }
    com_argv[com_argc++] = text;
    com_argv[com_argc] = CLOSING_ARG;
}

bool COM_AskedForHelp(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) return true;
    return false;
}
