#include <cstdarg>
#include <cstdio>

#include "host/console_output.h"
#include "host/host.h"
#include "host/service_notify.h"
#include "host/sys.h"
#include "host/text_log.h"
#include "net/master_servers.h"
#include "net/udp_transport.h"

namespace
{

constexpr int ERROR_BUFFER_SIZE = 1024;

char error_text[ERROR_BUFFER_SIZE];
bool in_error;

// A remote requester that made the server stop ("quit" through rcon, a command
// that ends in a server fault) gets the line that says so, and the collected
// text is sent now: the process ends before any later flush. The line goes to
// the console as well, where the operator sees why the server stopped.
void EndRedirectBeforeExit(const char *format, const char *text)
{
    if (redirect_mode == REDIRECT_NONE) return;
    Con_Print(format, text);
    SV_RedirectEnd();
}

} // namespace

void SV_Error(const char *format, ...)
{
    if (in_error) Sys_Error("SV_Error: recursively entered (%s)", error_text);
    in_error = true;

    va_list args;
    va_start(args, format);
    vsnprintf(error_text, sizeof(error_text), format, args);
    va_end(args);

    EndRedirectBeforeExit("SV_Error: %s\n", error_text);
    Con_Print("SV_Error: %s\n", error_text);
    char final_text[ERROR_BUFFER_SIZE + 32];
    snprintf(final_text, sizeof(final_text), "server crashed: %s\n", error_text);
    SV_BroadcastFinalMessage(final_text);
    SV_Shutdown();
    Sys_Error("SV_Error: %s\n", error_text);
}

void SV_Shutdown()
{
    SV_NotifyStopping();
    SV_MasterShutdown();
    SV_CloseLogFiles();
    NET_Shutdown();
}

void SV_Quit()
{
    EndRedirectBeforeExit("%s", "Shutting down.\n");
    SV_BroadcastFinalMessage("server shutdown\n");
    Con_Print("Shutting down.\n");
    SV_Shutdown();
    Sys_Quit();
}
