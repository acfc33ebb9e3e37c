// Chat from clients: "say" and "say_team" with flood protection.
#include <cstdio>
#include <cstring>

#include "clients/back_buffers.h"
#include "clients/client_messages.h"
#include "clients/client_string_commands.h"
#include "clients/current_client.h"
#include "clients/server_static.h"
#include "common/event_log.h"
#include "common/parse.h"
#include "console/command_table.h"
#include "console/flood_settings.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "sys/clock.h"
#include "sys/outside_text.h"
#include "sys/print.h"

namespace
{

constexpr int CHAT_LINE_SIZE = 1024;
constexpr int MAX_TEAM_NAME = 32;
// Code, three coordinates, health and three bytes.
constexpr int TEAM_STATUS_SIZE = 1 + 3 * 2 + 2 + 3;

} // namespace

bool SV_CheckFlood(client_record_t *client)
{
    const int count = flood_settings.count;
    if (count == 0) return true;
    const bool paused = sv.paused != 0;
    if (!paused && realtime < client->locked_until) {
        SV_ClientPrint(client, PRINT_CHAT, "You can't talk for %d more seconds\n",
                       int(client->locked_until - realtime));
        return false;
    }
    int oldest = client->say_head - count + 1;
    if (oldest < 0) oldest += MAX_SAY_TIMES;
    const double then = client->say_times[oldest];
    if (!paused && then != 0 && realtime - then < flood_settings.period) {
        client->locked_until = realtime + flood_settings.silence;
        if (flood_settings.message[0])
            SV_ClientPrint(client, PRINT_CHAT, "FloodProt: %s\n", flood_settings.message);
        else
            SV_ClientPrint(client, PRINT_CHAT, "FloodProt: You can't talk for %d seconds.\n",
                           flood_settings.silence);
        return false;
    }
    client->say_head = (client->say_head + 1) % MAX_SAY_TIMES;
    client->say_times[client->say_head] = realtime;
    return true;
}

namespace
{

bool SV_HearsChat(const client_record_t &sender, const client_record_t &receiver, bool team,
                  const char *team_name)
{
    if (sender.spectator && (team || sv_spectalk.value == 0)) return receiver.spectator != 0;
    if (!team) return true;
    if (receiver.spectator) return false;
    return std::strcmp(Info_ValueForKey(receiver.userinfo, "team"), team_name) == 0;
}

void SV_SendTeamStatus(client_record_t *receiver, edict_t *sender)
{
    const float *origin = ED_Vector(sender, FIELD_ORIGIN);
    SV_ReliableBegin(receiver, server_team_status, TEAM_STATUS_SIZE);
    for (int i = 0; i < 3; i++)
        SV_ReliableWriteCoord(receiver, origin[i]);
    SV_ReliableWriteShort(receiver, int(ED_Float(sender, FIELD_HEALTH)));
    SV_ReliableWriteByte(receiver, int(ED_Float(sender, FIELD_ARMOR_VALUE)));
    SV_ReliableWriteByte(receiver, int(ED_Float(sender, FIELD_MAX_HEALTH)));
    SV_ReliableWriteByte(receiver, int(ED_Float(sender, FIELD_ARMOR_TYPE) * 10));
}

void SV_Chat(bool team)
{
    if (Cmd_Argc() < 2) return;
    client_record_t *sender = sv_client;
    char team_name[MAX_TEAM_NAME] = "";
    if (team)
        std::snprintf(team_name, sizeof(team_name), "%s",
                      Info_ValueForKey(sender->userinfo, "team"));

    char line[CHAT_LINE_SIZE];
    if (sender->spectator && (sv_spectalk.value == 0 || team))
        std::snprintf(line, sizeof(line), "[SPEC] %s: ", sender->name);
    else
        std::snprintf(line, sizeof(line), team ? "(%s): " : "%s: ", sender->name);

    if (!SV_CheckFlood(sender)) return;

    int length;
    const char *text = COM_ChatText(Cmd_Args(), &length);
    EventLog_Chat(sender->name, sender->userid, team, text, length);
    size_t prefix = std::strlen(line);
    std::snprintf(line + prefix, sizeof(line) - prefix, "%.*s", length, text);
    // The server's own output shows the line harmless; the players get its bytes.
    Sys_Printf("%s\n", COM_OutsideText(line));
    prefix = std::strlen(line);
    std::snprintf(line + prefix, sizeof(line) - prefix, "\n");

    // A line that a player's reliable stream could only take with a fifth
    // back buffer is not queued for that player, who misses it: a few
    // clients saying long lines at once would otherwise have every player in
    // the level dropped as overflowed. Team status and line together are
    // held to the room of one message, which is enough for both in turn.
    const int size = TEAM_STATUS_SIZE + int(std::strlen(line)) + 3;
    int missed = 0;
    for (client_record_t &receiver : server_static.clients) {
        if (receiver.state != CLIENT_SPAWNED) continue;
        if (!SV_HearsChat(*sender, receiver, team, team_name)) continue;
        if (!SV_ReliableHasRoom(&receiver, size)) {
            missed++;
            continue;
        }
        SV_SendTeamStatus(&receiver, sender->edict);
        SV_ClientPrint(&receiver, PRINT_CHAT, "%s", line);
    }
    SV_WarnMissedLine(sender->name, missed);
}

} // namespace

void SV_Say_f()
{
    SV_Chat(false);
}
void SV_SayTeam_f()
{
    SV_Chat(true);
}
