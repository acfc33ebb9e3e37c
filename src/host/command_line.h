// The server's switches: the usage text, "--help" and "--version", and the
// check that every switch that takes a value has one the server can use,
// made before anything starts.
#pragma once

#include <cstddef>
#include <string>

enum command_line_verdict_t {
    COMMAND_LINE_RUN,       // start the server
    COMMAND_LINE_HELP,      // print the usage, exit 0
    COMMAND_LINE_VERSION,   // print the version, exit 0
    COMMAND_LINE_UNKNOWN,   // a "--" switch the server does not know: the usage, exit 1
    COMMAND_LINE_BAD_VALUE, // a missing or unusable value: one line naming the switch, exit 1
};

// Checks the argument table (COM_InitArgs). For COMMAND_LINE_UNKNOWN and
// COMMAND_LINE_BAD_VALUE, `message` receives the line to print (without its
// newline).
command_line_verdict_t SV_CheckCommandLine(char *message, size_t size);

// The usage text, one line per switch; the README's switch table lists the same.
std::string SV_UsageText();
// "korvath-server <version> (Build <number>)" and a newline.
std::string SV_VersionText();

// What main does with the verdict: prints and exits unless the server is to run.
void SV_ApplyCommandLine();
