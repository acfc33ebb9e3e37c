#include "net/request_budgets.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/net_packet.h"
#include "sys/clock.h"
#include "sys/print.h"

// Per sender address: requests a second, and the burst a quiet sender may send
// at once. A person, a query tool or a server browser never reaches these;
// the bursts of challenges and connects let 32 players behind one address
// (a LAN behind one router) join in the same second, each trying a few times.
cvar_t sv_budget_ping = CVAR("sv_budget_ping", "20", 0, 0);
cvar_t sv_budget_ping_burst = CVAR("sv_budget_ping_burst", "100", 0, 0);
cvar_t sv_budget_status = CVAR("sv_budget_status", "5", 0, 0);
cvar_t sv_budget_status_burst = CVAR("sv_budget_status_burst", "40", 0, 0);
cvar_t sv_budget_log = CVAR("sv_budget_log", "2", 0, 0);
cvar_t sv_budget_log_burst = CVAR("sv_budget_log_burst", "20", 0, 0);
cvar_t sv_budget_challenge = CVAR("sv_budget_challenge", "4", 0, 0);
cvar_t sv_budget_challenge_burst = CVAR("sv_budget_challenge_burst", "128", 0, 0);
cvar_t sv_budget_connect = CVAR("sv_budget_connect", "4", 0, 0);
cvar_t sv_budget_connect_burst = CVAR("sv_budget_connect_burst", "128", 0, 0);
cvar_t sv_budget_rcon = CVAR("sv_budget_rcon", "5", 0, 0);
cvar_t sv_budget_rcon_burst = CVAR("sv_budget_rcon_burst", "20", 0, 0);
// The whole server: challenge exchanges a second (each costs tens of
// microseconds of key building and cipher set-up, so 2000 take under a tenth
// of a core); the burst is as large.
cvar_t sv_budget_challenge_global = CVAR("sv_budget_challenge_global", "2000", 0, 0);
// The whole server: status replies a second. A status reply is hundreds of
// times its request; from many addresses at once the per-address budgets
// alone would let a flood spend most of a core on them and aim their bytes
// anywhere. The burst is as large.
cvar_t sv_budget_status_global = CVAR("sv_budget_status_global", "500", 0, 0);
// Console lines a second that one sender's bad or refused datagrams may cause.
cvar_t sv_budget_lines = CVAR("sv_budget_lines", "1", 0, 0);

long sv_requests_over_budget;

namespace
{

token_bucket_t challenge_global, status_global;

// A plain server-wide bucket: one request from it, or false when it is empty.
bool TakeGlobal(token_bucket_t *bucket, float rate)
{
    if (rate <= 0) return true;
    Bucket_Refill(bucket, {rate, rate < 1 ? 1 : rate}, realtime);
    if (bucket->tokens < 1) return false;
    bucket->tokens -= 1;
    return true;
}

struct kind_variables_t {
    cvar_t *rate, *burst;
};
const kind_variables_t kind_variables[REQUEST_KINDS] = {
    {&sv_budget_ping, &sv_budget_ping_burst},
    {&sv_budget_status, &sv_budget_status_burst},
    {&sv_budget_log, &sv_budget_log_burst},
    {&sv_budget_challenge, &sv_budget_challenge_burst},
    {&sv_budget_connect, &sv_budget_connect_burst},
    {&sv_budget_rcon, &sv_budget_rcon_burst},
};

// The budgets as the variables say now. A burst below 1 would refuse
// everything: it counts as 1.
void CurrentBudgets(request_budget_t *budgets)
{
    for (int kind = 0; kind < REQUEST_KINDS; kind++) {
        budgets[kind].rate = kind_variables[kind].rate->value;
        float burst = kind_variables[kind].burst->value;
        budgets[kind].burst = burst < 1 ? 1 : burst;
    }
}

request_budget_t LineBudget()
{
    return {sv_budget_lines.value, LINE_BURST};
}

uint32_t SenderIp()
{
    uint32_t ip;
    memcpy(&ip, net_packet_from.ip, sizeof(ip));
    return ip;
}

sender_entry_t *CurrentSender()
{
    request_budget_t budgets[REQUEST_KINDS];
    CurrentBudgets(budgets);
    return Sender_Find(SenderIp(), realtime, budgets, LineBudget());
}

bool AnyBudget()
{
    for (const kind_variables_t &k : kind_variables)
        if (k.rate->value > 0) return true;
    return sv_budget_challenge_global.value > 0 || sv_budget_status_global.value > 0 ||
           sv_budget_lines.value > 0;
}

// The server-wide challenge budget. While it is below half, only quiet
// addresses are served: a flood from many addresses keeps itself out of the
// lower half, which stays for the honest client that asks a few times.
bool WithinChallengeGlobal(bool quiet)
{
    float rate = sv_budget_challenge_global.value;
    if (rate <= 0) return true;
    request_budget_t budget = {rate, rate < 1 ? 1 : rate};
    Bucket_Refill(&challenge_global, budget, realtime);
    if (challenge_global.tokens < 1) return false;
    if (!quiet && challenge_global.tokens < budget.burst / 2) return false;
    challenge_global.tokens -= 1;
    return true;
}

bool RconLocked(const sender_entry_t *sender)
{
    if (sender->rcon_locked_until == 0) return false;
    // Still locked while the end lies ahead, within the lock's own length.
    uint32_t left = sender->rcon_locked_until - Sender_Milliseconds(realtime);
    return left > 0 && left <= uint32_t(RCON_LOCK_SECONDS * 1000);
}

void VSenderPrint(sender_entry_t *sender, const char *format, va_list args)
{
    if (sv_budget_lines.value > 0) {
        if (sender->line_tokens < 1) {
            sender->lines_suppressed++;
            return;
        }
        sender->line_tokens -= 1;
        if (sender->lines_suppressed) {
            Con_Print("(%u lines about datagrams from %s suppressed)\n", sender->lines_suppressed,
                      NET_BaseAddressToString(net_packet_from));
            sender->lines_suppressed = 0;
        }
    }
    char text[4096]; // formatted only when it is printed
    vsnprintf(text, sizeof(text), format, args);
    Con_Print("%s", text);
}

} // namespace

void SV_RegisterBudgetVariables()
{
    for (const kind_variables_t &k : kind_variables) {
        Cvar_RegisterVariable(k.rate);
        Cvar_RegisterVariable(k.burst);
    }
    Cvar_RegisterVariable(&sv_budget_challenge_global);
    Cvar_RegisterVariable(&sv_budget_status_global);
    Cvar_RegisterVariable(&sv_budget_lines);
}

void SV_ResetBudgets()
{
    Sender_Reset();
    challenge_global = status_global = {};
    sv_requests_over_budget = 0;
}

bool SV_RequestWithinBudget(request_kind_t kind)
{
    if (!AnyBudget()) return true;
    request_budget_t budgets[REQUEST_KINDS];
    CurrentBudgets(budgets);
    sender_entry_t *sender = Sender_Find(SenderIp(), realtime, budgets, LineBudget());
    bool within = true;
    if (kind == REQUEST_RCON && RconLocked(sender)) within = false;
    if (within) within = Sender_Take(sender, kind, budgets);
    // Every challenge request counts against the sender's quiet, served or not;
    // only one its own budget lets through may take from the server-wide budget.
    if (kind == REQUEST_CHALLENGE) {
        bool quiet = Sender_QuietChallenge(sender);
        if (within) within = WithinChallengeGlobal(quiet);
    }
    if (kind == REQUEST_STATUS && within)
        within = TakeGlobal(&status_global, sv_budget_status_global.value);
    if (!within) sv_requests_over_budget++;
    return within;
}

void SV_NoteBadRcon()
{
    sender_entry_t *sender = CurrentSender();
    uint32_t now = Sender_Milliseconds(realtime);
    if (sender->rcon_failures == 0 ||
        Sender_Elapsed(now, sender->rcon_window) > uint32_t(RCON_WINDOW_SECONDS * 1000)) {
        sender->rcon_window = now;
        sender->rcon_failures = 0;
    }
    if (++sender->rcon_failures < RCON_FAILURES) return;
    sender->rcon_failures = 0;
    uint32_t until = now + uint32_t(RCON_LOCK_SECONDS * 1000);
    sender->rcon_locked_until = until ? until : 1;
    Con_Print("rcon from %s ignored for %i seconds: %i wrong passwords within %i seconds\n",
              NET_BaseAddressToString(net_packet_from), int(RCON_LOCK_SECONDS), RCON_FAILURES,
              int(RCON_WINDOW_SECONDS));
}

void SV_SenderPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    VSenderPrint(CurrentSender(), format, args);
    va_end(args);
}
