/*
 * Holds the one persistent server record, in static storage outside the hunk.
 */
#include "host/server_static.h"

server_static_t server_static;
