// Pausing and resuming the level.
#pragma once

struct client_record_t;

// Flips the level's paused flag, broadcasts text (when given) at the high
// print level and tells every connected slot the new state, at once where
// its reliable stream has room and later otherwise. sender_name names who
// caused the text in the console warning of receivers that miss it.
void SV_TogglePause(const char *text, const char *sender_name = "console");
// The pause state to a client that could not take it when it changed, once
// its stream has room (each frame, before the client is served).
void SV_SendPendingPause(client_record_t *client);
// Whether the level is paused (the channel paces by it).
bool SV_IsPaused();
