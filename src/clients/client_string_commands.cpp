// The client's small commands: ping figures, suicide, pause, spectator
// tracking, rate, message level, its own settings, the server's settings and
// the refusal of a remote screenshot.
#include "clients/back_buffers.h"
#include "clients/client_life.h"
#include "clients/client_program.h"
#include "clients/client_string_commands.h"
#include "clients/current_client.h"
#include "clients/pause.h"
#include "clients/server_static.h"
#include "common/info.h"
#include "console/command_table.h"
#include "console/server_variables.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/client_frame_messages.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/clock.h"
#include "sys/print.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The longest ending, " unpaused the game\n", has 19 characters; with a name of 31 and the closing
// zero that makes 51 of the 64 bytes.
constexpr int PAUSE_TEXT_SIZE = MAX_CLIENT_NAME + 32;

int SlotOf(const client_record_t *client)
{
    return int(client - server_static.clients);
}

void SV_StopTracking(client_record_t *client, edict_t *player)
{
    // 0 means that nobody is tracked, which is why SV_TrackPlayer_f stores the slot plus one. The
    // goal goes back to entity 0, the world.
    client->spec_track = 0;
    ED_Int(player, FIELD_GOAL_ENTITY) = REF_FROM_EDICT(EDICT_NUM(0));
}

// Keys a client may announce one by one in a burst, and how many more it may
// announce per second after that.
constexpr float INFO_BURST = 8;
constexpr float INFO_PER_SECOND = 2;

// Takes one announcement from the client's allowance; false when it has none.
bool SV_TakeInfoToken(client_record_t *client)
{
    if (client->info_token_time == 0) client->info_tokens = INFO_BURST;
    double elapsed = realtime - client->info_token_time;
    if (elapsed > 0)
        client->info_tokens =
            float(std::fmin(INFO_BURST, client->info_tokens + elapsed * INFO_PER_SECOND));
    client->info_token_time = realtime;
    if (client->info_tokens < 1) return false;
    client->info_tokens -= 1;
    return true;
}

// Tells every client the new value of one key of a client's userinfo. Only
// the latest userinfo matters, so a key that the client's allowance or some
// stream cannot take now is not lost: the client's whole description follows
// to each client once that client's stream has room.
void SV_BroadcastUserinfoKey(client_record_t *client, const char *key)
{
    const char *value = Info_ValueForKey(client->userinfo, key);
    int needed = int(2 + std::strlen(key) + 1 + std::strlen(value) + 1);
    if (!SV_TakeInfoToken(client) || !SV_LevelBroadcastHasRoom(needed)) {
        SV_DeferClientInfo(client);
        return;
    }
    MSG_WriteByte(&sv.reliable_datagram, server_set_user_info);
    MSG_WriteByte(&sv.reliable_datagram, SlotOf(client));
    MSG_WriteString(&sv.reliable_datagram, key);
    MSG_WriteString(&sv.reliable_datagram, value);
}

} // namespace

void SV_Pings_f()
{
    client_record_t *client = sv_client;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const client_record_t &other = server_static.clients[i];
        if (other.state != CLIENT_SPAWNED) continue;
        // The sizes count the code byte: 4 is code, slot and a two-byte ping, 3 is code, slot and
        // a one-byte loss. Spectators in the level are reported too, since only the state is
        // tested.
        SV_ReliableBegin(client, server_ping, 4);
        SV_ReliableWriteByte(client, i);
        SV_ReliableWriteShort(client, SV_ClientPing(&other));
        SV_ReliableBegin(client, server_packet_loss, 3);
        SV_ReliableWriteByte(client, i);
        SV_ReliableWriteByte(client, other.loss_percent);
    }
}

void SV_Kill_f()
{
    // The program's kill function is not run for a player who is already dead.
    if (ED_Float(sv_player, FIELD_HEALTH) <= 0) {
        SV_ClientPrint(sv_client, PRINT_HIGH, "Can't suicide -- allready dead!\n");
        return;
    }
    SV_RunEntityFunction(PR_GlobalInt(GLOBAL_CLIENT_KILL_FN), sv_player, true);
}

void SV_Pause_f()
{
    if (pausable.value == 0) {
        SV_ClientPrint(sv_client, PRINT_HIGH, "Pause not allowed.\n");
        return;
    }
    if (sv_client->spectator) {
        SV_ClientPrint(sv_client, PRINT_HIGH, "Spectators can not pause.\n");
        return;
    }
    // Every pause and resume counts as a chat line: one player cannot flood
    // the others with them, nor freeze and thaw the game at will.
    if (!SV_CheckFlood(sv_client)) return;
    char text[PAUSE_TEXT_SIZE];
    std::snprintf(text, sizeof(text), sv.paused ? "%s unpaused the game\n" : "%s paused the game\n",
                  sv_client->name);
    SV_TogglePause(text, sv_client->name);
}

void SV_TrackPlayer_f()
{
    client_record_t *client = sv_client;
    if (!client->spectator) return;
    // Without exactly one argument the command means to stop tracking.
    if (Cmd_Argc() != 2) {
        SV_StopTracking(client, sv_player);
        return;
    }
    int slot = std::atoi(Cmd_Argv(1));
    // The range is tested first, because the slot indexes the array in the tests after it.
    if (slot < 0 || slot >= MAX_CLIENTS || server_static.clients[slot].state != CLIENT_SPAWNED ||
        server_static.clients[slot].spectator) {
        SV_ClientPrint(client, PRINT_HIGH, "Invalid client to track\n");
        SV_StopTracking(client, sv_player);
        return;
    }
    // Slot 3 is stored as 4, leaving 0 free for no one.
    client->spec_track = slot + 1;
    ED_Int(sv_player, FIELD_GOAL_ENTITY) = REF_FROM_EDICT(server_static.clients[slot].edict);
}

void SV_Rate_f()
{
    net_channel_t &channel = sv_client->channel;
    if (Cmd_Argc() != 2) {
        SV_ClientPrint(sv_client, PRINT_HIGH, "Current rate is %i\n",
                       int(std::lround(1.0 / channel.seconds_per_byte)));
        return;
    }
    // Text that is no number reads as 0 and is raised to 500, so the division below never has a
    // zero divisor. A rate of 2500 is stored as 0.0004 seconds per byte.
    int rate = SV_ClampRate(std::atoi(Cmd_Argv(1)));
    SV_ClientPrint(sv_client, PRINT_HIGH, "Net rate set to %i\n", rate);
    channel.seconds_per_byte = 1.0 / rate;
}

void SV_Msg_f()
{
    if (Cmd_Argc() != 2) {
        SV_ClientPrint(sv_client, PRINT_HIGH, "Current msg level is %i\n",
                       sv_client->message_level);
        return;
    }
    sv_client->message_level = std::atoi(Cmd_Argv(1));
    SV_ClientPrint(sv_client, PRINT_HIGH, "Msg level set to %i\n", sv_client->message_level);
}

void SV_SetInfo_f()
{
    client_record_t *client = sv_client;
    if (Cmd_Argc() == 1) {
        Con_Print("User info settings:\n");
        Info_Print(client->userinfo);
        return;
    }
    if (Cmd_Argc() != 3) {
        Con_Print("usage: setinfo [ <key> <value> ]\n");
        return;
    }
    const char *key = Cmd_Argv(1);
    if (key[0] == '*') return; // star keys are the server's
    char old_value[MAX_INFO_KEY];
    // The old value is copied out because the text behind the returned pointer may change once
    // Info_SetValue runs.
    std::snprintf(old_value, sizeof(old_value), "%s", Info_ValueForKey(client->userinfo, key));
    Info_SetValue(client->userinfo, key, Cmd_Argv(2), MAX_USERINFO_STRING);
    // Compares what is now stored, not the argument, so a setting that was not taken over also
    // ends here and nothing is sent to the clients.
    if (std::strcmp(Info_ValueForKey(client->userinfo, key), old_value) == 0) return;
    SV_ReadUserinfo(client);
    // The value is looked up again in the userinfo, so the clients get what is stored there after
    // SV_ReadUserinfo has run.
    SV_BroadcastUserinfoKey(client, key);
}

void SV_ServerInfo_f()
{
    Info_Print(server_static.info);
}

void SV_Snap_f()
{
    client_record_t *client = sv_client;
    if (!client->upload_name[0]) return;
    client->upload_name[0] = 0;
    SV_CloseUpload(client);
    SV_BroadcastPrint(PRINT_HIGH, "%s refused remote screenshot\n", client->name);
}
