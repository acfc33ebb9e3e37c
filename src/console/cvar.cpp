// Console variables: registration, look-up, setting and the console fall-back.
#include "console/cvar.h"

#include <cstring>

#include "clients/server_static.h"
#include "common/info.h"
#include "common/parse.h"
#include "common/wire.h"
#include "common/zone.h"
#include "console/command_table.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "sys/print.h"

namespace
{

constexpr int DEFAULT_TEXT_SIZE = 512;

cvar_t *cvar_list;

} // namespace

cvar_t *Cvar_Find(const char *name)
{
    for (cvar_t *variable = cvar_list; variable; variable = variable->next)
        if (!strcmp(variable->name, name)) return variable;
    return nullptr;
}

float Cvar_Value(const char *name)
{
    const cvar_t *variable = Cvar_Find(name);
    return variable ? variable->value : 0.0f;
}

const char *Cvar_String(const char *name)
{
    const cvar_t *variable = Cvar_Find(name);
    return variable ? variable->string : "";
}

void Cvar_RegisterVariable(cvar_t *variable)
{
    if (Cvar_Find(variable->name)) {
        Con_Print("Can't register variable %s, allready defined\n", variable->name);
        return;
    }
    if (Cmd_Exists(variable->name)) {
        Con_Print("Cvar_RegisterVariable: %s is a command\n", variable->name);
        return;
    }
    variable->next = cvar_list;
    cvar_list = variable;

    // The default is copied out first: `string` is about to become a zone block.
    char default_text[DEFAULT_TEXT_SIZE];
    const char *source = variable->default_string ? variable->default_string : variable->string;
    snprintf(default_text, sizeof(default_text), "%s", source ? source : "");

    variable->string = static_cast<char *>(Z_Malloc(1));
    variable->string[0] = 0;
    Cvar_Set(variable->name, default_text);
}

// Queues the change for every client in the level. The level's reliable
// buffer is emptied every frame; a burst of changes within one frame that
// would over-run it is not sent (the serverinfo itself still changes, and
// clients read it whole when they next connect).
void SV_SendServerinfoChange(const char *name, const char *text)
{
    int needed = int(1 + strlen(name) + 1 + strlen(text) + 1);
    if (sv.reliable_datagram.cursize + needed > sv.reliable_datagram.max_size) {
        Con_Print("Cvar_Set: no room to send %s to the clients\n", name);
        return;
    }
    MSG_WriteByte(&sv.reliable_datagram, server_server_info);
    MSG_WriteString(&sv.reliable_datagram, name);
    MSG_WriteString(&sv.reliable_datagram, text);
}

void Cvar_Set(const char *name, const char *text)
{
    cvar_t *variable = Cvar_Find(name);
    if (!variable) {
        Con_Print("Cvar_Set: variable %s not found\n", name);
        return;
    }
    if (variable->info) {
        Info_SetValue(server_static.info, name, text, MAX_SERVERINFO_STRING);
        if (sv.state != ss_dead) SV_SendServerinfoChange(name, text);
    }
    Cvar_SetString(variable, text);
}

void Cvar_SetString(cvar_t *variable, const char *text)
{
    // The new copy is made before the old one is freed: `text` may be the
    // variable's own string.
    size_t length = strlen(text);
    char *copy = static_cast<char *>(Z_Malloc(int32_t(length + 1)));
    memcpy(copy, text, length + 1);
    Z_Free(variable->string);
    variable->string = copy;
    variable->value = COM_ParseFloat(copy);
    if (variable->flag) *variable->flag = variable->value != 0.0f;
}

void Cvar_SetValue(const char *name, float number)
{
    char text[64];
    snprintf(text, sizeof(text), "%f", double(number));
    Cvar_Set(name, text);
}

bool Cvar_TryCommand()
{
    cvar_t *variable = Cvar_Find(Cmd_Argv(0));
    if (!variable) return false;
    if (Cmd_Argc() == 1) {
        Con_Print("\"%s\" is \"%s\"\n", variable->name, variable->string);
        return true;
    }
    Cvar_Set(variable->name, Cmd_Argv(1)); // further arguments are ignored
    return true;
}

void Cvar_WriteArchived(FILE *file)
{
    for (const cvar_t *variable = cvar_list; variable; variable = variable->next)
        if (variable->archive) fprintf(file, "%s \"%s\"\n", variable->name, variable->string);
}

// The zone the strings live in is about to be laid anew: records go back to
// their static defaults instead of being freed.
void Cvar_Reset()
{
    cvar_t *variable = cvar_list;
    while (variable) {
        cvar_t *next = variable->next;
        if (variable->default_string)
            variable->string = const_cast<char *>(variable->default_string);
        variable->value = 0.0f;
        if (variable->flag) *variable->flag = false;
        variable->next = nullptr;
        variable = next;
    }
    cvar_list = nullptr;
}
