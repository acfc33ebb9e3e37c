// The client whose datagram or command is being handled, and its player
// entity. Set by the client-message reader for the length of one datagram and
// read by the sign-on, the client commands and the print redirection.
#pragma once

struct client_record_t;
struct edict_t;

extern client_record_t *sv_client;
extern edict_t *sv_player;
