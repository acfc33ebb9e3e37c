/*
 * Holds the two shared pointers, both null until first set.
 */
#include "clients/current_client.h"

client_record_t *sv_client;
edict_t *sv_player;
