// The console command "profile": the ten busiest program functions.
#include "progs/progs.h"
#include "sys/print.h"

namespace
{
constexpr int PROFILE_LINES = 10;
}

// Every counter ends at 0, so the next listing counts from now.
void PR_Profile_f()
{
    int printed = 0;
    for (;;) {
        program_function_t *best = nullptr;
        for (int32_t i = 0; i < pr_num_functions; i++)
            if (pr_functions[i].profile > (best ? best->profile : 0)) best = &pr_functions[i];
        if (!best) return;
        if (printed < PROFILE_LINES) {
            Con_Print("%7i %s\n", best->profile, pr_strings + best->name);
            printed++;
        }
        best->profile = 0;
    }
}
