/*
 * Runs the text commands a client sends. The text is split into arguments, its first word is
 * looked up in a table, and the handler found there runs with the current client and its entity
 * set in globals. Handlers take no parameters, so sv_client must be set before the call.
 */
#include "clients/client_commands.h"

#include <cstring>

#include "clients/client_life.h"
#include "clients/client_string_commands.h"
#include "clients/current_client.h"
#include "clients/redirect.h"
#include "clients/signon.h"
#include "console/command_table.h"
#include "send/multicast.h"
#include "sys/print.h"

namespace
{

const client_command_t client_commands[] = {
    {"new", SV_New},
    {"modellist", SV_Modellist_f},
    {"soundlist", SV_Soundlist_f},
    {"prespawn", SV_PreSpawn_f},
    {"spawn", SV_Spawn_f},
    {"begin", SV_Begin_f},
    {"drop", SV_Drop_f},
    {"say", SV_Say_f},
    {"say_team", SV_SayTeam_f},
    {"download", SV_Download_f},
    {"nextdl", SV_NextDownload_f},
    {"pings", SV_Pings_f},
    {"kill", SV_Kill_f},
    {"pause", SV_Pause_f},
    {"ptrack", SV_TrackPlayer_f},
    {"rate", SV_Rate_f},
    {"msg", SV_Msg_f},
    {"setinfo", SV_SetInfo_f},
    {"serverinfo", SV_ServerInfo_f},
    {"snap", SV_Snap_f},
};

client_command_handler_t FindClientCommand(const char *name)
{
    for (const client_command_t &command : client_commands)
        if (strcmp(command.name, name) == 0) return command.handler;
    return nullptr;
}

} // namespace

void SV_ExecuteClientCommand(const char *text)
{
    Cmd_Tokenize(text);
    sv_player = sv_client->edict;
    SV_RedirectBegin(REDIRECT_CLIENT);
    if (client_command_handler_t handler = FindClientCommand(Cmd_Argv(0)))
        handler();
    else
        Con_Print("Bad user command: %s\n", Cmd_Argv(0));
    // After "drop" this is the second call, because SV_Drop_f has already ended the redirect.
    SV_RedirectEnd();
}

void SV_Drop_f()
{
    SV_RedirectEnd(); // what the client was told so far still reaches it
    // The broadcast must come before the disconnect, which clears the client's name. A spectator
    // leaves without this broadcast.
    if (!sv_client->spectator) SV_BroadcastPrint(PRINT_HIGH, "%s dropped\n", sv_client->name);
    SV_DisconnectClient(sv_client);
}
