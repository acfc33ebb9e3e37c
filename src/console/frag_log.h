// The frag log: kill lines kept in two alternating buffers of the persistent
// record for log collectors, and written to the frag log file while it is open.
#pragma once

#include <cstdio>

// The open frag log, or null; opened and closed by the "fraglogfile" command.
extern FILE *frag_log_file;

// Appends the line "\killer\killed\" and a newline to the buffer being
// filled and, when the file is open, writes it there and flushes it.
void SV_LogFragLine(const char *killer, const char *killed);

// "fraglogfile": switches the frag log off, or on into the first free name
// "frag_<n>.log" (n from 0 to 999) of the game directory.
void SV_Fraglogfile_f();

// Flushes and closes the frag log when it is open.
void SV_CloseFragLog();
// Closes the open frag log and opens the same name again, appending, so that
// a log rotated away is followed by a new file. The name when that open
// failed (the frag log is then off), otherwise null.
const char *SV_ReopenFragLog();

// Step 5 of every frame: once the buffer being filled holds data and more
// than 600 seconds have passed since the last swap, the other buffer starts
// the next sequence.
void SV_CheckFragLogSwap();
// Seconds of real time until that swap is due; infinite while the buffer is empty.
double SV_FragLogSwapDueIn();
