// The thin system layer: the exit, the console keyboard, directories.
#pragma once

#include <cstdint>

// At exit the reader of standard output gets this long to take what waits.
constexpr double EXIT_DRAIN_SECONDS = 1.0;

[[noreturn]] void Sys_Quit();

// Non-blocking read of the operator's console; a completed line or null.
const char *Sys_ReadConsoleLine();

// Creates one directory; existing directories are not an error.
void Sys_MakeDirectory(const char *path);

// Console input set-up: raw non-blocking mode on a terminal (restored at every
// exit), plain line reading on a pipe or file.
void Sys_InitConsoleInput();
// The descriptor whose readiness means Sys_ReadConsoleLine has a key or an end
// to read, or -1 when the main loop should not watch it: input ended or never
// open, a terminal that has reported its end, a read that failed, or a
// terminal of which this process is not the foreground.
int Sys_ConsoleInputDescriptor();
// True when a wait on that descriptor that saw nothing means a read would find
// nothing either: not for a terminal, whose modes Sys_ReadConsoleLine puts back
// to raw keys on each call after the shell had it (a key in the shell's line
// mode reaches the wait only with its line end).
bool Sys_ConsoleWaitIsExact();
void Sys_RestoreConsole();
// Ends the process from a signal handler in the middle of a frame: restores
// the terminal, says so in one line and exits with status 1. Uses only calls
// that are safe in a signal handler.
[[noreturn]] void Sys_StopFromSignal();

// Back to the start-up state (tests): clock base, console line, input mode.
void Sys_Reset();
