// The checksum a client names for the level's map at sign-on, from its own
// copy of the map file.
#pragma once

#include <cstdint>
#include <string>

#include "client_state.h"

// Looks for the map (model list entry 1, such as "maps/start.bsp") under
// base_dir in the server's game directory, then in "base1". Sets *checksum to
// its second map checksum as the signed number the sign-on names; false with
// *note saying why when no usable file is found.
bool CL_LocalMapChecksum(const std::string &base_dir, const cl_state_t &cl, int32_t *checksum,
                         std::string *note);
// Where a map fetched from the server is kept: the game directory under base_dir.
bool CL_SaveMap(const std::string &base_dir, const cl_state_t &cl, const std::string &name,
                const std::vector<uint8_t> &file, std::string *note);
