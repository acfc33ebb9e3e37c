// A client names each command's duration itself: without a budget a client
// that skips sequence numbers (each gap refilled with its last command) or
// claims long commands moves faster than the game allows, and costs the
// server that much physics. The budget is a bucket of seconds that real
// time fills; only the time outside pauses counts, since realtime stands
// still while the game is paused.
#include "clients/move_budget.h"

#include <cmath>

#include "clients/client_move.h"
#include "clients/client_record.h"
#include "sys/clock.h"
#include "sys/print.h"

namespace
{

constexpr double MSEC = 0.001;

// Whole milliseconds left; the tiny epsilon keeps a budget of exactly n ms
// (summed from parts) from reading as n - 1.
int MillisecondsLeft(const client_record_t *client)
{
    return int(std::floor(client->move_budget / MSEC + 1e-6));
}

} // namespace

void SV_StartMoveBudget(client_record_t *client)
{
    client->move_budget = MOVE_BUDGET_BURST;
    client->move_budget_time = realtime;
    client->move_budget_overrun = 0;
}

void SV_RefillMoveBudget(client_record_t *client)
{
    double passed = realtime - client->move_budget_time;
    client->move_budget_time = realtime;
    if (passed > 0) client->move_budget += passed * (1 + MOVE_BUDGET_SLACK);
    if (client->move_budget < MOVE_BUDGET_BURST) return;
    // Full again: a later overrun is a new episode.
    client->move_budget = MOVE_BUDGET_BURST;
    client->move_budget_overrun = 0;
}

void SV_RunBudgetedMove(client_record_t *client, const move_command_t *command)
{
    int left = MillisecondsLeft(client);
    if (command->msec <= left) {
        client->move_budget -= command->msec * MSEC;
        SV_RunMove(command);
        return;
    }
    if (!client->move_budget_overrun) {
        client->move_budget_overrun = 1;
        Con_Print("%s is moving faster than time passes\n", client->name);
    }
    client->move_budget -= left * MSEC;
    if (left <= 0) return;
    move_command_t cut = *command;
    cut.msec = uint8_t(left);
    SV_RunMove(&cut);
}
