// A printable picture of the world as the client last saw it: the players
// with their origins and how many entities were visible.
#pragma once

#include <string>

#include "client_state.h"

std::string CL_WorldSummary(const cl_state_t *cl);
