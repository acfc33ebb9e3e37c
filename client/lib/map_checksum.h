// The checksum a client names for the level's map at sign-on, from its own
// copy of the map file.
#pragma once

#include <cstdint>
#include <string>

#include "client_state.h"

// Looks for the map (model list entry 1, such as "maps/start.bsp") under
// base_dir in the server's game directory, then in "base1". Returns its second
// map checksum as the signed number the sign-on names, or 0 with *note saying
// why when no usable file is found.
int32_t CL_LocalMapChecksum(const std::string &base_dir, const cl_state_t &cl, std::string *note);
