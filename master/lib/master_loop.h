// The master as a program: one UDP socket, one loop that reads datagrams in
// batches, hands them to the master and runs its timers, until SIGTERM or
// SIGINT asks for an orderly stop.
#pragma once

#include <string>

#include "master.h"

struct ms_loop_options_t {
    int port = 27000;
    std::string ip; // empty: every interface
    ms_settings_t settings;
};

// Reads the command line; false with a message in `error` when it is bad.
bool MS_ParseCommandLine(int argc, char **argv, ms_loop_options_t *options, std::string *error);
const char *MS_Usage();

// Runs until stopped; the program's exit status.
int MS_Run(const ms_loop_options_t &options);
