// The commands a client sends as text on its channel, and "drop".
#pragma once

using client_command_handler_t = void (*)();

struct client_command_t {
    const char *name; // matched exactly, case included
    client_command_handler_t handler;
};

// Runs one text command for the current client (sv_client), its printed
// output going back to that client.
void SV_ExecuteClientCommand(const char *text);

// "drop": the client leaves.
void SV_Drop_f();
