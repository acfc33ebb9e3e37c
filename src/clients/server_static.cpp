/*
 * Holds the single server record that the other modules share.
 */
#include "clients/server_static.h"

server_static_t server_static;
