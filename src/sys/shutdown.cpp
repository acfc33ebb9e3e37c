#include "sys/shutdown.h"

#include "sys/error.h"
#include "sys/print.h"
#include "sys/sys.h"

namespace
{

struct shutdown_step_t {
    shutdown_hook_t hook;
    bool every_exit;
};

shutdown_step_t steps[MAX_SHUTDOWN_HOOKS];
int step_count;

} // namespace

void Sys_AddShutdownHook(shutdown_hook_t hook, bool every_exit)
{
    if (step_count == MAX_SHUTDOWN_HOOKS) Sys_Error("Sys_AddShutdownHook: too many steps");
    steps[step_count++] = {hook, every_exit};
}

void Sys_RunShutdownHooks(const char *final_text)
{
    for (int i = 0; i < step_count; i++)
        if (final_text || steps[i].every_exit) steps[i].hook(final_text);
}

void Sys_ResetShutdownHooks()
{
    step_count = 0;
}

// "Shutting down." comes before the steps, so that the text log, which one of
// them closes, keeps it.
void SV_Quit()
{
    Sys_FinishPrintOutput("Shutting down.\n");
    Con_Print("Shutting down.\n");
    Sys_RunShutdownHooks("server shutdown\n");
    Sys_Quit();
}
