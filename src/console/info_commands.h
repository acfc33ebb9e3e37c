// The operator commands on the info strings and the game directory, and the
// localinfo they keep.
#pragma once

#include "common/info.h"

// The operator's own settings, read by the game program (info keys of the
// world); lives for the whole process.
extern char local_info[MAX_LOCALINFO_STRING];

void SV_Serverinfo_f();
void SV_Localinfo_f();
void SV_Gamedir_f();
void SV_SvGamedir_f();

// Empties the localinfo and hands it to the builtins (start-up, tests).
void SV_InitLocalinfo();
