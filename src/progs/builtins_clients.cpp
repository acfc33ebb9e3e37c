// Builtins that act on client slots: text to execute, spawn parameters, the
// frag log and info keys.
#include <cstdio>

#include "clients/back_buffers.h"
#include "clients/client_life.h"
#include "common/event_log.h"
#include "common/info.h"
#include "console/frag_log.h"
#include "clients/server_static.h"
#include "net/net_address.h"
#include "progs/builtins.h"
#include "progs/builtins_internal.h"
#include "send/message_codes.h"

const char *pf_local_info;

namespace
{

// The "ip" and "ping" answers of info_key.
char info_answer[256];

// Parameter n as a client entity, or null.
client_record_t *ClientParameter(int n)
{
    return PF_ClientOfNumber(PF_EntityNumber(n));
}

const char *ClientInfoKey(client_record_t *client, const char *key)
{
    if (std::strcmp(key, "ip") == 0) {
        std::snprintf(info_answer, sizeof(info_answer), "%s",
                      NET_BaseAddressToString(client->channel.remote));
        return info_answer;
    }
    if (std::strcmp(key, "ping") == 0) {
        std::snprintf(info_answer, sizeof(info_answer), "%d", SV_ClientPing(client));
        return info_answer;
    }
    return Info_ValueForKey(client->userinfo, key);
}

} // namespace

void PF_stuff_command()
{
    client_record_t *client = ClientParameter(0);
    if (!client) PR_RunError("Parm 0 not a client");
    const char *text = PF_String(1);
    if (std::strcmp(text, "disconnect\n") == 0) {
        // Dropped by the server at the end of the client's turn, without a
        // round trip through the client.
        client->drop_requested = 1;
        return;
    }
    SV_ReliableBegin(client, server_command_text, int(std::strlen(text)) + 2);
    SV_ReliableWriteString(client, text);
}

void PF_set_spawn_parms()
{
    client_record_t *client = ClientParameter(0);
    if (!client) PR_RunError("Entity is not a client");
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        pr_globals[GLOBAL_SPAWN_PARM_1 + i].f = client->spawn_parms[i];
}

void PF_log_frag()
{
    client_record_t *killer = ClientParameter(0);
    client_record_t *killed = ClientParameter(1);
    if (!killer || !killed) return;
    SV_LogFragLine(killer->name, killed->name);
    EventLog_Kill(killer->name, killed->name);
}

void PF_info_key()
{
    int n = PF_EntityNumber(0);
    const char *key = PF_String(1);
    const char *value = "";
    if (n == 0) {
        value = Info_ValueForKey(server_static.info, key);
        if (!value[0] && pf_local_info) value = Info_ValueForKey(pf_local_info, key);
    } else if (client_record_t *client = PF_ClientOfNumber(n)) {
        value = ClientInfoKey(client, key);
    }
    PF_ReturnString(value);
}
