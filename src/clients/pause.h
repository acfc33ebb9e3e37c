// Pausing and resuming the level.
#pragma once

// Flips the level's paused flag, broadcasts text (when given) at the high
// print level and tells every connected slot the new state.
void SV_TogglePause(const char *text);
