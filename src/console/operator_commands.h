// The server's operator commands.
#pragma once

extern bool cheats_allowed;

// Reads "-cheats", adds the operator commands and switches the command warnings on.
void SV_InitOperatorCommands();
