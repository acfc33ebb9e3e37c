// Readiness and health reports to the service manager that started the
// server (sd_notify: READY=1, STATUS=, WATCHDOG=1, RELOADING=1, STOPPING=1).
// Where the build has no libsystemd, or the manager gave no notification
// socket, every call does nothing.
#pragma once

// True when the build sends the reports (libsystemd was found).
bool SV_ServiceNotifyBuiltIn();

// Once the socket is bound and the first level runs: READY=1 and the first
// STATUS=. Also reads whether the manager wants watchdog reports and how often.
void SV_NotifyReady(double seconds);
// After every frame, with the clock (Sys_Seconds): STATUS= with the map and
// the players every five seconds, WATCHDOG=1 at half the manager's watchdog
// interval.
void SV_NotifyFrame(double seconds);
// Around a reload (SIGHUP): RELOADING=1 before (done false), READY=1 after.
void SV_NotifyReloading(bool done);
// At shutdown: STOPPING=1.
void SV_NotifyStopping();
// The status text: the map, the players and spectators on it.
void SV_FormatServiceStatus(char *text, int size);
// Back to the start-up state (tests).
void SV_ResetServiceNotify();
