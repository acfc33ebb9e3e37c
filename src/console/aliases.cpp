// Aliases: named command text, defined with "alias name words..." and run by name.
#include <strings.h>

#include <cstring>

#include "common/zone.h"
#include "console/command_internal.h"
#include "console/command_table.h"
#include "sys/print.h"

namespace
{

constexpr int MAX_ALIAS_VALUE = 1024;

struct alias_t {
    alias_t *next;
    char name[MAX_ALIAS_NAME];
    char *value; // zone text ending with a newline
};

alias_t *alias_list;

// Case matters here, unlike in Cmd_AliasValueNoCase: "Foo" and "foo" can be two entries, and
// typing either runs the one defined last.
alias_t *FindAliasExact(const char *name)
{
    for (alias_t *alias = alias_list; alias; alias = alias->next)
        if (!strcmp(alias->name, name)) return alias;
    return nullptr;
}

void PrintAliases()
{
    Con_Print("Current alias commands:\n");
    // Each value already ends in a newline, so a blank line follows every entry.
    for (const alias_t *alias = alias_list; alias; alias = alias->next)
        Con_Print("%s : %s\n", alias->name, alias->value);
}

// Arguments 2 onward joined with single spaces, then a newline, into value.
// False when that would pass MAX_ALIAS_VALUE - 1 characters.
bool BuildValue(char (&value)[MAX_ALIAS_VALUE])
{
    size_t length = 0;
    for (int i = 2; i < Cmd_Argc(); i++) {
        const char *word = Cmd_Argv(i);
        size_t word_length = strlen(word);
        size_t separator = i > 2 ? 1 : 0;
        // The extra 1 is the closing newline. Text plus newline may reach 1023 characters, which
        // leaves the last byte for the zero. For "alias hi echo a" the second word gives 4 + 1 + 1
        // + 1 = 7, the length of "echo a" and its newline.
        if (length + separator + word_length + 1 > MAX_ALIAS_VALUE - 1) return false;
        if (separator) value[length++] = ' ';
        memcpy(value + length, word, word_length);
        length += word_length;
    }
    value[length++] = '\n';
    value[length] = 0;
    return true;
}

alias_t *NewAlias(const char *name)
{
    // Z_Malloc ends the program on failure, so the result needs no null test. The value stays null
    // until SetValue fills it.
    auto *alias = static_cast<alias_t *>(Z_Malloc(int32_t(sizeof(alias_t))));
    memset(alias, 0, sizeof(*alias));
    memcpy(alias->name, name, strlen(name) + 1); // the caller checked the length
    alias->next = alias_list;
    alias_list = alias;
    return alias;
}

void SetValue(alias_t *alias, const char *value)
{
    size_t length = strlen(value);
    char *copy = static_cast<char *>(Z_Malloc(int32_t(length + 1)));
    memcpy(copy, value, length + 1);
    // Freeing the old text is harmless to a running alias that redefines itself, because
    // Cbuf_InsertText copied that text into the command buffer.
    if (alias->value) Z_Free(alias->value);
    alias->value = copy;
}

} // namespace

void Cmd_Alias_f()
{
    if (Cmd_Argc() == 1) {
        PrintAliases();
        return;
    }
    const char *name = Cmd_Argv(1);
    if (strlen(name) >= MAX_ALIAS_NAME) {
        Con_Print("Alias name is too long\n");
        return;
    }
    char value[MAX_ALIAS_VALUE];
    // The value is built before the alias is looked up or created, so a refused value leaves the
    // list unchanged and no entry without text. With no words after the name, the value is a lone
    // newline.
    if (!BuildValue(value)) {
        Con_Print("Alias value is too long\n");
        return;
    }
    alias_t *alias = FindAliasExact(name);
    if (!alias) alias = NewAlias(name);
    SetValue(alias, value);
}

const char *Cmd_AliasValueNoCase(const char *name)
{
    for (const alias_t *alias = alias_list; alias; alias = alias->next)
        if (!strcasecmp(alias->name, name)) return alias->value;
    return nullptr;
}

void Cmd_ResetAliases()
{
    alias_list = nullptr;
}
