// The movement time a client may run: the commands it sends (and the lost
// ones refilled for it) together take no more time than has passed in the
// game since it spawned, plus a small allowance for jitter and loss.
#pragma once

#include "common/wire.h"

struct client_record_t;

// Real time counts at this rate above its own into the budget...
constexpr double MOVE_BUDGET_SLACK = 0.1;
// ...which holds at most this many seconds, and holds them at spawn.
constexpr double MOVE_BUDGET_BURST = 0.5;

// At spawn: the budget starts full, its episode of overrunning closed.
void SV_StartMoveBudget(client_record_t *client);
// Before the commands of one datagram: the real time passed since the last
// refill is added, up to the burst.
void SV_RefillMoveBudget(client_record_t *client);
// Runs one command of the current client (SV_RunMove) within what is left,
// its duration cut to that when it asks for more; a command cut to nothing
// does not run.
void SV_RunBudgetedMove(client_record_t *client, const move_command_t *command);
