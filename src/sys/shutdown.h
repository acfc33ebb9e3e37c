// The steps every exit takes, registered once at start-up in the order they
// run: the orderly exit (SV_Quit) and SV_Error run all of them; a bare
// Sys_Error runs only those registered for every exit.
#pragma once

constexpr int MAX_SHUTDOWN_HOOKS = 8;

// One step. final_text is the last word for the clients ("server shutdown\n",
// "server crashed: ...\n"), or null when a bare Sys_Error runs the step.
using shutdown_hook_t = void (*)(const char *final_text);

// Appends a step; every_exit makes a bare Sys_Error run it too. A list that
// is full is a broken invariant.
void Sys_AddShutdownHook(shutdown_hook_t hook, bool every_exit = false);
// Runs the steps in order: all of them, or with a null text only those for every exit.
void Sys_RunShutdownHooks(const char *final_text);
// Empties the list (tests, and start-up before registering).
void Sys_ResetShutdownHooks();

// The orderly exit of "quit" and of SIGINT/SIGTERM: "Shutting down.", the
// steps with the final message "server shutdown", status 0.
[[noreturn]] void SV_Quit();
