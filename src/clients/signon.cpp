/*
 * Answers the requests that take the current client from connection into the running level. The
 * usual path is SV_New, the sound and model lists, the prespawn buffers, spawn and then begin, and
 * the client carries its own position: an answer holds the index or the command text for the next
 * request. The handlers work on sv_client, which must be set, and write mostly into its channel
 * message. Requests after SV_New carry the spawn count, and one from an earlier level sends the
 * client back to SV_New. The client stays CLIENT_CONNECTED until SV_Begin_f makes it
 * CLIENT_SPAWNED and runs the game program's entry functions.
 */
#include "clients/signon.h"

#include <cstring>

#include "clients/back_buffers.h"
#include "clients/client_life.h"
#include "clients/client_messages.h"
#include "clients/client_program.h"
#include "clients/current_client.h"
#include "clients/move_budget.h"
#include "clients/server_static.h"
#include "common/event_log.h"
#include "common/parse.h"
#include "console/command_table.h"
#include "console/server_variables.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/clock.h"
#include "sys/print.h"
#include "world/model.h"

namespace
{

constexpr int PLAYER_VIEW_HEIGHT = 22;

msgbuf_t *Message()
{
    return &sv_client->channel.message;
}

// The sign-on answers must come first and in order: reliable data queued
// behind the channel from before the sequence is discarded.
void ResetBackBuffers(const char *handler)
{
    // With no back buffers waiting the message is kept, and the answer is appended to whatever it
    // already holds.
    if (!sv_client->back_buffer_count) return;
    Con_Print("WARNING %s: [%s] Back buffered (%d0, clearing", sv_client->name, handler,
              Message()->cursize);
    sv_client->back_buffer_count = 0;
    SZ_Clear(Message());
}

// An answer for an earlier level restarts the sequence.
bool FromOtherLevel(const char *line)
{
    // The spawn count sent by SV_New comes back as the first argument, so a mismatch means the
    // client is answering for another level.
    if (COM_ParseInt(Cmd_Argv(1)) == server_static.spawn_count) return false;
    Con_Print("%s", line);
    // SV_New does nothing for a spawned client, so callers rule that state out before they come
    // here. They must also return at once on true, since the message now holds the restart.
    SV_New();
    return true;
}

// Connected clients only; a spawned one is told so.
bool SigningOn(const char *refusal)
{
    if (sv_client->state == CLIENT_CONNECTED) {
        // An accepted request counts as progress, even if its level or arguments are then refused.
        sv_client->signon_progress_time = realtime;
        return true;
    }
    Con_Print("%s", refusal);
    return false;
}

bool HasName(const char *const *list, int index)
{
    return list[index] && list[index][0];
}

// One answer of "soundlist" or "modellist": names from entry start + 1 on,
// until the message holds SIGNON_LIST_LIMIT bytes, and the index to go on
// from (0 when the list is complete). A start outside the list gives an
// empty, complete answer, so no number from the client reaches past it.
void WriteNameList(int code, const char *const *list, int list_size, int start)
{
    // Entry 0 is never sent, because the names begin at start + 1. The returned index is the last
    // entry written: if a request with start 0 fills the message after entry 40, the answer ends
    // with 40, and the next request with start 40 goes on at 41.
    MSG_WriteByte(Message(), code);
    MSG_WriteByte(Message(), start);
    int n = start;
    bool in_range = start >= 0 && start < list_size - 1;
    if (in_range) {
        // The size is tested before a name is added, so the message can pass SIGNON_LIST_LIMIT by
        // one name. The bound on n + 1 comes first to keep HasName inside the array.
        while (n + 1 < list_size && HasName(list, n + 1) &&
               Message()->cursize < SIGNON_LIST_LIMIT) {
            MSG_WriteString(Message(), list[n + 1]);
            n++;
        }
    }
    MSG_WriteByte(Message(), 0);
    bool more = in_range && n + 1 < list_size && HasName(list, n + 1);
    MSG_WriteByte(Message(), more ? n : 0);
}

void ListCommand(const char *refusal, const char *other_level, const char *handler, int code,
                 const char *const *list, int list_size)
{
    // The state is checked before the level, so a spawned client gets the refusal and no restart.
    if (!SigningOn(refusal) || FromOtherLevel(other_level)) return;
    int start = COM_ParseInt(Cmd_Argv(2));
    ResetBackBuffers(handler);
    WriteNameList(code, list, list_size, start);
}

void WriteMovementVariables()
{
    // The ten floats travel without names, so their order is the message format; adding or moving
    // one shifts every value after it.
    const cvar_t *variables[] = {&sv_gravity,           &sv_stopspeed,  &sv_maxspeed,
                                 &sv_spectatormaxspeed, &sv_accelerate, &sv_airaccelerate,
                                 &sv_wateraccelerate,   &sv_friction,   &sv_waterfriction};
    for (const cvar_t *variable : variables)
        MSG_WriteFloat(Message(), variable->value);
    MSG_WriteFloat(Message(), 1.0f); // entity gravity
}

bool MapChecksumMatches(int checksum)
{
    if (sv_mapcheck.value == 0) return true;
    // Compared as unsigned 32-bit values, so a checksum that parsed as negative still matches its
    // bit pattern. Either of the model's two checksums will do.
    auto c = uint32_t(checksum);
    return c == sv.world_model->checksum || c == sv.world_model->checksum2;
}

void SetOptionalField(edict_t *e, const char *name, float value)
{
    // A game program that does not define the field is left alone; the value is then held just in
    // the client record.
    if (program_def_t *def = ED_FindField(name)) ED_Fields(e)[def->ofs].f = value;
}

void PreparePlayerEntity(edict_t *e)
{
    // Clearing comes first, since it would wipe the fields set below.
    ED_ClearEdict(e);
    ED_Float(e, FIELD_COLORMAP) = float(NUM_FOR_EDICT(e));
    ED_Float(e, FIELD_TEAM) = 0;
    ED_Int(e, FIELD_NET_NAME) = PR_StringNumber(sv_client->name);
    sv_client->ent_gravity = 1.0f;
    SetOptionalField(e, "gravity", 1.0f);
    sv_client->max_speed = sv_maxspeed.value;
    SetOptionalField(e, "maxspeed", sv_maxspeed.value);
}

void WriteLevelStatistics()
{
    memset(sv_client->stats, 0, sizeof(sv_client->stats));
    for (int j = 0; j < 4; j++) {
        // Statistics 11 to 14 come from four consecutive program globals. The size of 6 is the
        // code, the index and a four-byte integer.
        SV_ReliableBegin(sv_client, server_stat_long, 6);
        SV_ReliableWriteByte(sv_client, 11 + j);
        SV_ReliableWriteLong(sv_client, PR_FloatToInt(PR_GlobalFloat(GLOBAL_LEVEL_STAT_11 + j)));
    }
}

void PlaceSpectator(edict_t *e)
{
    float *origin = ED_Vector(e, FIELD_ORIGIN);
    float *view_offset = ED_Vector(e, FIELD_VIEW_OFFSET);
    for (int k = 0; k < 3; k++)
        origin[k] = view_offset[k] = 0;
    // Set after the loop, which has just zeroed all three components.
    view_offset[2] = PLAYER_VIEW_HEIGHT;
    // The first matching start wins; without one the spectator stays at the zero origin set above.
    for (int i = MAX_CLIENTS - 1; i < sv.num_edicts; i++) {
        edict_t *spot = EDICT_NUM(i);
        const char *classname = PR_StringAtOrNull(ED_Int(spot, FIELD_CLASSNAME));
        if (classname && strcmp(classname, "info_player_start") == 0) {
            memcpy(origin, ED_Vector(spot, FIELD_ORIGIN), 3 * sizeof(float));
            break;
        }
    }
}

void EnterGame(client_record_t *client)
{
    edict_t *e = client->edict;
    if (client->spectator) {
        PlaceSpectator(e);
        // The spectator function is optional, and without it the spectator is just placed.
        if (spectator_connect_fn) {
            SV_LoadSpawnParmsOf(client);
            SV_RunEntityFunction(spectator_connect_fn, e, true);
        }
        return;
    }
    // The client's spawn parameters are loaded before the program runs, so both functions can read
    // them. The connect function runs before the one that puts the player in the level.
    SV_LoadSpawnParmsOf(client);
    SV_RunEntityFunction(PR_GlobalInt(GLOBAL_CLIENT_CONNECT_FN), e, true);
    SV_RunEntityFunction(PR_GlobalInt(GLOBAL_PUT_CLIENT_IN_SERVER_FN), e, true);
}

bool StandardModels(const client_record_t *client)
{
    // Both values are what the client's own userinfo claims, and a mismatch leads to a broadcast
    // warning, not to a refusal.
    auto pmodel = uint32_t(COM_ParseInt(Info_ValueForKey(client->userinfo, "pmodel")));
    auto emodel = uint32_t(COM_ParseInt(Info_ValueForKey(client->userinfo, "emodel")));
    return pmodel == sv.player_model_crc && emodel == sv.eyes_model_crc;
}

} // namespace

void SV_New()
{
    if (sv_client->state == CLIENT_SPAWNED) return;
    sv_client->state = CLIENT_CONNECTED;
    sv_client->connection_started = realtime;
    sv_client->signon_progress_time = realtime;

    const char *game_directory = Info_ValueForKey(server_static.info, "*gamedir");
    if (!game_directory[0]) game_directory = "mp";
    // This has to precede the first write, as it may clear the message.
    ResetBackBuffers("SV_New");

    edict_t *world = EDICT_NUM(0);
    int player = NUM_FOR_EDICT(sv_client->edict) - 1;
    MSG_WriteByte(Message(), server_connection_data);
    MSG_WriteLong(Message(), PROTOCOL_VERSION);
    MSG_WriteLong(Message(), server_static.spawn_count);
    MSG_WriteString(Message(), game_directory);
    // Entity 0 is the world, so player numbers are entity numbers less one. The 128 bit marks a
    // spectator and cannot collide with a number below 32: spectator 3 is sent as 131.
    MSG_WriteByte(Message(), sv_client->spectator ? player | 128 : player);
    MSG_WriteString(Message(), PR_StringAtOrNull(ED_Int(world, FIELD_MESSAGE)));
    WriteMovementVariables();

    MSG_WriteByte(Message(), server_music_track);
    MSG_WriteByte(Message(), PR_FloatToInt(ED_Float(world, FIELD_SOUNDS)));

    MSG_WriteByte(Message(), server_command_text);
    MSG_WriteString(Message(), va("fullserverinfo \"%s\"\n", server_static.info));
}

void SV_Soundlist_f()
{
    ListCommand("soundlist not valid -- allready spawned\n",
                "SV_Soundlist_f from different level\n", "SV_Soundlist", server_sound_list,
                sv.sound_precache, MAX_SOUNDS);
}

void SV_Modellist_f()
{
    ListCommand("modellist not valid -- allready spawned\n",
                "SV_Modellist_f from different level\n", "SV_Modellist", server_model_list,
                sv.model_precache, MAX_MODELS);
}

void SV_PreSpawn_f()
{
    if (!SigningOn("prespawn not valid -- allready spawned\n")) return;
    if (FromOtherLevel("SV_PreSpawn_f from different level\n")) return;

    // Read as unsigned, so -1 becomes 4294967295 and falls back to buffer 0 like any other index
    // past the end, which brings the map check with it.
    auto buffer = uint32_t(COM_ParseInt(Cmd_Argv(2)));
    if (buffer >= uint32_t(sv.num_signon_buffers)) buffer = 0;
    if (buffer == 0) {
        int checksum = COM_ParseInt(Cmd_Argv(3));
        if (!MapChecksumMatches(checksum)) {
            // The explanation is printed before the disconnect, while the client can still be
            // addressed.
            SV_ClientPrint(sv_client, PRINT_HIGH,
                           "Map model file does not match (%s), %i != %i/%i.\n"
                           "You may need a new version of the map, or the proper install files.\n",
                           sv.model_name, checksum, int(sv.world_model->checksum),
                           int(sv.world_model->checksum2));
            SV_DisconnectClient(sv_client);
            return;
        }
    }
    ResetBackBuffers("SV_PreSpawn");

    SZ_Write(Message(), sv.signon_buffers[buffer], sv.signon_buffer_size[buffer]);
    buffer++;
    MSG_WriteByte(Message(), server_command_text);
    // One buffer goes out per request, followed by the command that asks for the next step. With
    // three buffers, requests 0 and 1 are answered with prespawn 1 and 2, and request 2 with
    // spawn.
    if (buffer == uint32_t(sv.num_signon_buffers))
        MSG_WriteString(Message(), va("cmd spawn %i 0\n", server_static.spawn_count));
    else
        MSG_WriteString(Message(),
                        va("cmd prespawn %i %i\n", server_static.spawn_count, int(buffer)));
}

void SV_Spawn_f()
{
    if (!SigningOn("Spawn not valid -- allready spawned\n")) return;
    if (FromOtherLevel("SV_Spawn_f from different level\n")) return;

    int first = COM_ParseInt(Cmd_Argv(2));
    // A start equal to MAX_CLIENTS is accepted and simply sends no client information.
    if (first < 0 || first > MAX_CLIENTS) {
        Con_Print("SV_Spawn_f invalid client start\n");
        SV_New();
        return;
    }
    // Unlike ResetBackBuffers, this drops the message contents whether or not back buffers are
    // waiting.
    SZ_Clear(Message());
    for (int i = first; i < MAX_CLIENTS; i++)
        SV_WriteClientInfoToClient(&server_static.clients[i], sv_client);

    for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
        const char *style = sv.lightstyles[i];
        // The code, the index and the closing zero make 3 bytes, so the style "abc" announces 6. A
        // null style is counted as one character.
        SV_ReliableBegin(sv_client, server_light_style, 3 + (style ? int(strlen(style)) : 1));
        SV_ReliableWriteByte(sv_client, i);
        SV_ReliableWriteString(sv_client, style);
    }

    PreparePlayerEntity(sv_client->edict);
    WriteLevelStatistics();

    // The 8 bytes are the code, the six characters of the text and its zero.
    SV_ReliableBegin(sv_client, server_command_text, 8);
    SV_ReliableWriteString(sv_client, "skins\n");
}

void SV_Begin_f()
{
    if (sv_client->state == CLIENT_SPAWNED) return;
    // A stale "begin" leaves the client connected and restarts the sequence,
    // so that it is never in the game without the program having placed it.
    if (FromOtherLevel("SV_Begin_f from different level\n")) return;
    // The state changes before EnterGame, so the game program already sees a spawned client. The
    // move budget also starts here, full, and time spent signing on earns nothing.
    sv_client->state = CLIENT_SPAWNED;
    SV_StartMoveBudget(sv_client);
    EventLog_Enter(sv_client->name, sv_client->userid);

    EnterGame(sv_client);

    // Channel figures gathered during sign-on are dropped, so they start afresh with play.
    sv_client->channel.receive_interval = 0;
    sv_client->channel.dropped_count = 0;

    if (!StandardModels(sv_client))
        SV_BroadcastPrint(PRINT_HIGH, "%s WARNING: non standard player/eyes model detected\n",
                          sv_client->name);

    // SV_TogglePause tells the slots in use when the state flips, so a client that connected
    // during the pause learns of it here.
    if (sv.paused) {
        SV_ReliableBegin(sv_client, server_pause, 2);
        SV_ReliableWriteByte(sv_client, sv.paused);
        SV_ClientPrint(sv_client, PRINT_HIGH, "Server is paused.\n");
    }
}
