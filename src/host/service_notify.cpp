#include "host/service_notify.h"

#include <cstdint>
#include <cstdio>

#include "clients/client_record.h"
#include "clients/server_static.h"
#include "console/server_variables.h"
#include "progs/level_state.h"

#ifdef KORVATH_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace
{

constexpr double STATUS_PERIOD = 5.0;
constexpr int STATUS_SIZE = 160;

bool ready_sent;
double last_status;
// Seconds between watchdog reports; 0 when the manager wants none.
double watchdog_period;
double last_watchdog;

#ifdef KORVATH_HAVE_SYSTEMD
// sd_notify writes one datagram to the manager's socket; without a socket in
// the environment it returns at once. Failures are not the server's concern.
void Notify(const char *text)
{
    (void)sd_notify(0, text);
}

void ReadWatchdogPeriod()
{
    uint64_t microseconds = 0;
    watchdog_period = sd_watchdog_enabled(0, &microseconds) > 0 ? microseconds * 0.5e-6 : 0.0;
}
#else
void Notify(const char *) {}
void ReadWatchdogPeriod()
{
    watchdog_period = 0;
}
#endif

void SendStatus(double seconds, bool with_ready)
{
    char status[STATUS_SIZE];
    SV_FormatServiceStatus(status, sizeof(status));
    last_status = seconds;
    char message[STATUS_SIZE + 32];
    snprintf(message, sizeof(message), "%sSTATUS=%s", with_ready ? "READY=1\n" : "", status);
    Notify(message);
}

} // namespace

bool SV_ServiceNotifyBuiltIn()
{
#ifdef KORVATH_HAVE_SYSTEMD
    return true;
#else
    return false;
#endif
}

void SV_FormatServiceStatus(char *text, int size)
{
    int players = 0, spectators = 0;
    for (const client_record_t &client : server_static.clients) {
        if (client.state != CLIENT_CONNECTED && client.state != CLIENT_SPAWNED) continue;
        (client.spectator ? spectators : players)++;
    }
    snprintf(text, size_t(size), "map %s, %d/%d players, %d spectators",
             sv.state == ss_dead ? "(none)" : sv.name, players, int(maxclients.value), spectators);
}

void SV_NotifyReady(double seconds)
{
    ReadWatchdogPeriod();
    ready_sent = true;
    last_watchdog = seconds;
    SendStatus(seconds, true);
}

void SV_NotifyFrame(double seconds)
{
    if (!ready_sent) return;
    // The frame clock is the time of day: after it is set back, both periods
    // count again from now, so a step back never silences the watchdog.
    if (seconds < last_watchdog) last_watchdog = seconds;
    if (seconds < last_status) last_status = seconds;
    if (seconds - last_status >= STATUS_PERIOD) SendStatus(seconds, false);
    if (watchdog_period > 0 && seconds - last_watchdog >= watchdog_period) {
        last_watchdog = seconds;
        Notify("WATCHDOG=1");
    }
}

void SV_NotifyReloading(bool done)
{
    if (!ready_sent) return;
    Notify(done ? "READY=1" : "RELOADING=1");
}

void SV_NotifyStopping()
{
    if (!ready_sent) return;
    Notify("STOPPING=1");
}

void SV_ResetServiceNotify()
{
    ready_sent = false;
    last_status = last_watchdog = watchdog_period = 0;
}
