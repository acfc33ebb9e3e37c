// The builtin functions the game program calls by number.
#pragma once

#include "progs/progs.h"

// Fills pr_builtins (progs.h) with the implemented builtins; the other
// numbers stay empty and stop the program when called.
void PR_InitBuiltins();

// The yaw-turning builtin, used by monster stepping: turns self towards ideal_yaw.
void PF_change_yaw();

// The localinfo string that info_key reads for the world after the
// serverinfo; set by the module that keeps the localinfo. Null: none.
extern const char *pf_local_info;
