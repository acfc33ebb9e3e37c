// Splits one command line into arguments; every handler reads them from here.
#include <cstring>

#include "common/parse.h"
#include "common/zone.h"
#include "console/command_table.h"
#include "console/command_internal.h"

namespace
{

int arg_count;
char *arg_values[MAX_ARGS];
// A zone copy of the text from the start of the second argument, so that
// Cmd_Args stays valid until the next tokenization whatever the caller does
// with its own text.
char *arg_rest;

char *ZoneCopy(const char *text)
{
    size_t length = strlen(text);
    char *copy = static_cast<char *>(Z_Malloc(int32_t(length + 1)));
    memcpy(copy, text, length + 1);
    return copy;
}

void FreeArguments()
{
    for (int i = 0; i < arg_count; i++) {
        Z_Free(arg_values[i]);
        arg_values[i] = nullptr;
    }
    arg_count = 0;
    if (arg_rest) Z_Free(arg_rest);
    arg_rest = nullptr;
}

// Skips blanks, control characters and bytes of 128 or more, but not a newline.
const char *SkipBlanks(const char *text)
{
    while (*text && *text != '\n' && static_cast<signed char>(*text) <= ' ')
        text++;
    return text;
}

} // namespace

void Cmd_Tokenize(const char *text)
{
    FreeArguments();
    if (!text) return;
    while (true) {
        text = SkipBlanks(text);
        if (*text == '\n' || *text == 0) return;
        if (arg_count == 1) arg_rest = ZoneCopy(text);
        text = COM_ParseToken(text);
        if (!text) return;
        // Arguments past MAX_ARGS are parsed and dropped.
        if (arg_count < MAX_ARGS) arg_values[arg_count++] = ZoneCopy(parsed_token);
    }
}

int Cmd_Argc()
{
    return arg_count;
}

const char *Cmd_Argv(int i)
{
    if (i < 0 || i >= arg_count) return "";
    return arg_values[i];
}

const char *Cmd_Args()
{
    return arg_rest ? arg_rest : "";
}

// The entries live in the zone, which the caller is about to lay anew: forget
// them without freeing.
void Cmd_ResetTokenizer()
{
    for (char *&value : arg_values)
        value = nullptr;
    arg_count = 0;
    arg_rest = nullptr;
}
