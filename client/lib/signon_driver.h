// The sign-on as the server leads it: each answer the server sends names the
// client's next command, until "begin". Also the handful of command texts a
// server may make the client run; no other text is run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client_state.h"

struct cl_signon_t {
    bool begun = false;    // "begin" has been sent for the current level
    bool changing = false; // the server is changing level: wait for its new data
    // The map checksum to name with the first "prespawn", from the client's
    // own copy of the level's map (model list entry 1); false without one.
    std::function<bool(const cl_state_t &, int32_t *checksum)> local_map;
    // Without a copy, fetch the map from the server and checksum what came
    // (handed to save_map when set); otherwise, and when the server refuses,
    // the checksum named is 0.
    bool download_maps = false;
    std::function<void(const std::string &name, const std::vector<uint8_t> &file)> save_map;
    bool downloading = false;
    int32_t blocks_answered = 0;
    std::vector<std::string> ignored; // command texts the client does not run
};

// The first command of a sign-on, sent once the connection is accepted.
constexpr const char *CL_SIGNON_FIRST_COMMAND = "new";

// Consumes what the reader left for the sign-on (the connection data, list
// answers, command text) and returns the commands to send, in order.
std::vector<std::string> CL_SignonCommands(cl_state_t *cl, cl_signon_t *signon);

// Gives up a map download that stalled (a server may not offer downloads):
// the sign-on goes on with the checksum 0, which the server then judges.
std::string CL_SignonAbandonDownload(cl_state_t *cl, cl_signon_t *signon);

// Complete command lines of `text` (cut at newlines and at ";" outside double
// quotes), removed from its front; an unfinished last line stays in `text`.
std::vector<std::string> CL_TakeCommandLines(std::string *text);
