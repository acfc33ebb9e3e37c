// The text log: a copy of the console's output in "kserver.log" of the game
// directory, switched by the "logfile" command.
#pragma once

#include <cstdio>

// The open text log, or null.
extern FILE *text_log_file;

// Writes console text to the text log when it is open. The file is line
// buffered, so a crash loses at most the line being written.
void Con_LogText(const char *text);

// "logfile": switches the text log on (emptying the file) or off.
void SV_Logfile_f();

// Flushes and closes the text log and the frag log; every exit path runs it,
// the fatal ones included.
void SV_CloseLogFiles();

// SIGHUP: closes the open logs and opens them again under their names,
// appending, so that log rotation works; then prints one line, naming any
// log that could not be opened again (that log is then off).
void SV_ReopenLogFiles();
