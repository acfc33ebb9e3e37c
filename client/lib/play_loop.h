// A connection played in real time: the sign-on, moves at 77 per second for
// the time asked (standing still or following a script), every printed text
// shown as it comes, and "drop" at the end.
#pragma once

#include <cstdio>
#include <string>

#include "move_script.h"
#include "play_session.h"

struct cl_play_options_t {
    double seconds = 10;                      // in the level, from "begin" to "drop"
    const cl_move_script_t *script = nullptr; // null: stand still
    bool watch = false;                       // print a world summary every second
    double signon_timeout = 20;               // seconds allowed to reach "begin"
    double silence_timeout = 15;              // seconds without a datagram from the server
    FILE *out = stdout;
};

enum cl_play_result_t {
    CL_PLAY_LEFT = 0,         // played the time and dropped
    CL_PLAY_DISCONNECTED = 1, // the server ended the connection
    CL_PLAY_UNREADABLE = 2,   // the server sent what the client cannot read
    CL_PLAY_TIMED_OUT = 3,    // no sign-on in time, or the server fell silent
};

// Runs an accepted connection (CL_SessionStart done) over the socket (made
// non-blocking) until it ends; says on options.out how it ended.
cl_play_result_t CL_Play(cl_session_t *s, int socket, const cl_play_options_t &options);

// Shows the texts the server printed since the last call.
void CL_ShowPrinted(cl_state_t *cl, FILE *out);
