// The event log: "events.jsonl" of the game directory, one JSON object a line
// with the UTC time and one event, for moderation and statistics. Switched by
// the "eventlog" command; while it is off every call below does nothing.
#pragma once

// "eventlog": switches the event log on (appending to the file) or off.
void SV_Eventlog_f();
bool EventLog_IsOpen();
// Closes the event log and opens the same name again, appending (SIGHUP).
// The name when that open failed (the event log is then off), otherwise null.
const char *EventLog_Reopen();
// Closes the event log when it is open; every exit path runs it.
void EventLog_Close();

// The events. Texts from outside (names, chat, commands) are written as they
// came, their bytes read as Latin-1, escaped by the JSON writer.
void EventLog_LevelStart(const char *map);
void EventLog_Connect(const char *name, int userid, const char *address, bool spectator);
void EventLog_Refusal(const char *address, const char *reason);
void EventLog_Enter(const char *name, int userid);
// `why`: "drop", "time-out", "kick", "overflow" or "hacked".
void EventLog_Leave(const char *name, int userid, int frags, const char *why);
void EventLog_NameChange(int userid, const char *old_name, const char *new_name);
void EventLog_Chat(const char *name, int userid, bool team, const char *text, int length);
void EventLog_Kill(const char *killer, const char *victim);
void EventLog_Kick(const char *name, int userid);
// `change`: the operator's command ("addip", "removeip"); `filter`: its address text.
void EventLog_FilterChange(const char *change, const char *filter);
// A remote command; the password is never part of `command`.
void EventLog_Rcon(const char *address, const char *command, bool accepted);

// Refusals and refused remote commands share a budget of 20 lines at once
// and 10 a second after; the next line written after some were left out
// carries their count as "suppressed". The budget's clock (seconds, monotonic)
// is replaceable for tests.
extern double (*event_log_clock)();
// Back to the start-up state: closed, the budget full, the system's clock.
void EventLog_Reset();
