// Builtins of the level and the console: light styles, level change,
// console variables and command text.
#include <cstdio>

#include "clients/back_buffers.h"
#include "console/command_buffer.h"
#include "console/cvar.h"
#include "clients/server_static.h"
#include "progs/builtins_internal.h"
#include "progs/level_state.h"
#include "send/message_codes.h"

namespace
{

// The spawn count of the level that last asked for a change: only its first
// request is queued.
int32_t change_level_spawn_count;

} // namespace

void PF_ResetBuiltinState()
{
    change_level_spawn_count = 0;
}

void PF_light_style()
{
    int style = PF_Int(0);
    const char *text = PF_String(1);
    // The style is a signed byte on the wire and indexes the level's table.
    if (style < 0 || style >= MAX_LIGHTSTYLES) PR_RunError("PF_light_style: bad style %i", style);
    sv.lightstyles[style] = text;
    if (sv.state != ss_active) return;
    for (client_record_t &client : server_static.clients) {
        if (client.state != CLIENT_SPAWNED) continue;
        SV_ReliableBegin(&client, server_light_style, int(std::strlen(text)) + 3);
        SV_ReliableWriteChar(&client, style);
        SV_ReliableWriteString(&client, text);
    }
}

void PF_change_level()
{
    if (server_static.spawn_count == change_level_spawn_count) return;
    change_level_spawn_count = server_static.spawn_count;
    char command[MAX_COMMAND_LINE];
    int length = std::snprintf(command, sizeof(command), "map %s\n", PF_String(0));
    // A cut line would lose its newline and run into the next command.
    if (length < 0 || length >= int(sizeof(command)))
        PR_RunError("PF_change_level: map name too long");
    Cbuf_AddText(command);
}

void PF_cvar()
{
    PF_ReturnFloat(Cvar_Value(PF_String(0)));
}

void PF_cvar_set()
{
    Cvar_Set(PF_String(0), PF_String(1));
}

void PF_local_command()
{
    Cbuf_AddText(PF_String(0));
}
