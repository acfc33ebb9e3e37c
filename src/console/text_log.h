// The text log: a copy of the console's output in "kserver.log" of the game
// directory, switched by the "logfile" command. It is written without
// blocking (sys/output_stream.h); every write goes straight to the file.
#pragma once

#include <cstddef>

// Whether the text log is open.
bool Con_TextLogOpen();

// Writes console text to the text log when it is open, with every byte that
// a terminal takes as a control shown as an escape.
void Con_LogText(const char *text);
// Writes bytes to the text log as they are (text already made harmless).
// Sends what waits (briefly waiting for a slow reader) and closes the log.
void Con_CloseTextLog();

// "logfile": switches the text log on (emptying the file) or off.
void SV_Logfile_f();

// Flushes and closes the text log, the frag log and the event log; every
// exit path runs it, the fatal ones included.
void SV_CloseLogFiles();

// SIGHUP: closes the open logs (text, frag and event log) and opens them
// again under their names,
// appending, so that log rotation works; then prints one line, naming any
// log that could not be opened again (that log is then off).
void SV_ReopenLogFiles();
