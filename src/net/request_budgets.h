// Budgets of the out-of-band requests, checked before any costly work: a
// token bucket per sender address and kind of request, a server-wide budget
// for the challenge exchange that serves quiet addresses first when it runs
// short, the rcon lock-out after wrong passwords, and a budget per sender of
// the console lines its bad or refused datagrams cause. A request over budget
// gets no reply at all. Every budget is a console variable; 0 switches it off.
#pragma once

#include "common/sender_table.h"
#include "console/cvar.h"

extern cvar_t sv_budget_ping, sv_budget_ping_burst, sv_budget_status, sv_budget_status_burst,
    sv_budget_log, sv_budget_log_burst, sv_budget_challenge, sv_budget_challenge_burst,
    sv_budget_connect, sv_budget_connect_burst, sv_budget_rcon, sv_budget_rcon_burst,
    sv_budget_challenge_global, sv_budget_status_global, sv_budget_lines;

constexpr int RCON_FAILURES = 3;           // wrong passwords ...
constexpr double RCON_WINDOW_SECONDS = 10; // ... within this long ...
constexpr double RCON_LOCK_SECONDS = 30;   // ... lock the address out of rcon this long
constexpr float LINE_BURST = 20;           // console lines a sender may cause at once

void SV_RegisterBudgetVariables();
// Forgets every sender and the server-wide budget (start-up and tests).
void SV_ResetBudgets();

// Whether the request of the kind from net_packet_from is within budget (it
// is then counted). For rcon this includes the lock-out.
bool SV_RequestWithinBudget(request_kind_t kind);
// A wrong rcon password from net_packet_from; the third within the window
// starts the lock-out, with one console line.
void SV_NoteBadRcon();

// Con_Print of a line about a bad or refused datagram from net_packet_from,
// within that sender's budget of lines; the first line after some were
// suppressed is preceded by one line giving their count.
void SV_SenderPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Requests refused for being over budget, since start-up (statistics, tests).
extern long sv_requests_over_budget;
