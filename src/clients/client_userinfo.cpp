// A client's settings from its userinfo: the name with its rules and the
// name-change limit, the rate and the message level.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "clients/client_life.h"
#include "clients/server_static.h"
#include "common/event_log.h"
#include "common/parse.h"
#include "progs/level_state.h"
#include "send/multicast.h"
#include "sys/clock.h"

namespace
{

constexpr int NAME_WORK_SIZE = 80;
constexpr float NAME_BURST_SECONDS = 5;
constexpr int NAME_CHANGES_ALLOWED = 4;

bool IsNameBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

// The userinfo name without blanks around it; "unnamed" when nothing else is left.
void TrimName(const char *value, char (&work)[NAME_WORK_SIZE])
{
    const char *start = value;
    while (IsNameBlank(*start))
        start++;
    if (!*start) start = "unnamed";
    snprintf(work, sizeof(work), "%s", start);
    size_t length = strlen(work);
    while (length && IsNameBlank(work[length - 1]))
        work[--length] = 0;
}

// Stores name as the userinfo's "name" and copies back what was stored.
void StoreName(client_record_t *client, const char *name, char (&value)[NAME_WORK_SIZE])
{
    Info_SetValue(client->userinfo, "name", name, MAX_USERINFO_STRING);
    snprintf(value, sizeof(value), "%s", Info_ValueForKey(client->userinfo, "name"));
}

const client_record_t *SpawnedClientNamed(const client_record_t *self, const char *name)
{
    for (const client_record_t &other : server_static.clients)
        if (&other != self && other.state == CLIENT_SPAWNED && !strcasecmp(other.name, name))
            return &other;
    return nullptr;
}

// "(n)name" for a name a spawned client already has, the counter rising with
// each renaming and an earlier number prefix dropped first.
void NumberDuplicateName(client_record_t *client, char (&value)[NAME_WORK_SIZE])
{
    for (int counter = 1; SpawnedClientNamed(client, value); counter++) {
        char base[NAME_WORK_SIZE];
        snprintf(base, sizeof(base), "%s", value);
        if (strlen(base) > MAX_CLIENT_NAME - 1) base[28] = 0;
        const char *rest = base;
        if (base[0] == '(') {
            if (base[2] == ')')
                rest = base + 3;
            else if (base[3] == ')')
                rest = base + 4;
        }
        char numbered[NAME_WORK_SIZE];
        snprintf(numbered, sizeof(numbered), "(%d)%-.40s", counter, rest);
        StoreName(client, numbered, value);
        // A userinfo too full to take the new name would repeat the same
        // comparison for ever; the name is then left as it is.
        if (strcmp(value, numbered) != 0) break;
    }
}

// False when the change was one too many and the client has been dropped.
bool AllowNameChange(client_record_t *client)
{
    if (sv.paused) return true;
    if (client->last_name_time == 0 || realtime - client->last_name_time > NAME_BURST_SECONDS) {
        client->name_change_count = 0;
        client->last_name_time = float(realtime);
        return true;
    }
    if (client->name_change_count++ <= NAME_CHANGES_ALLOWED) return true;
    SV_BroadcastPrint(PRINT_HIGH, "%s was kicked for name spam\n", client->name);
    SV_ClientPrint(client, PRINT_HIGH, "You were kicked from the game for name spamming\n");
    SV_DisconnectClient(client, "kick");
    return false;
}

bool NameChanged(const client_record_t *client, const char *name)
{
    return client->name[0] && strncmp(name, client->name, strlen(client->name)) != 0;
}

// False when the client was dropped for name spam.
bool ReadName(client_record_t *client)
{
    char value[NAME_WORK_SIZE];
    snprintf(value, sizeof(value), "%s", Info_ValueForKey(client->userinfo, "name"));
    char work[NAME_WORK_SIZE];
    TrimName(value, work);
    if (strcmp(work, value) != 0) StoreName(client, work, value);
    if (!value[0] || !strcasecmp(value, "console")) StoreName(client, "unnamed", value);
    NumberDuplicateName(client, value);

    if (NameChanged(client, value)) {
        if (!AllowNameChange(client)) return false;
        EventLog_NameChange(client->userid, client->name, value);
        if (client->state == CLIENT_SPAWNED && !client->spectator)
            SV_BroadcastClientText(client->name, PRINT_HIGH, "%s changed name to %s\n",
                                   client->name, value);
    }
    snprintf(client->name, sizeof(client->name), "%.*s", MAX_CLIENT_NAME - 1, value);
    return true;
}

} // namespace

int SV_ClampRate(int rate)
{
    constexpr int MIN_RATE = 500, MAX_RATE = 10000;
    return rate < MIN_RATE ? MIN_RATE : rate > MAX_RATE ? MAX_RATE : rate;
}

void SV_ReadUserinfo(client_record_t *client)
{
    if (!ReadName(client)) return;

    const char *rate = Info_ValueForKey(client->userinfo, "rate");
    if (rate[0]) {
        client->channel.seconds_per_byte = 1.0 / SV_ClampRate(COM_ParseInt(rate));
    }
    const char *level = Info_ValueForKey(client->userinfo, "msg");
    if (level[0]) client->message_level = COM_ParseInt(level);
}
