// Joining a server as a player: the challenge exchange, the connect request
// and its acceptance, then the session played to its end.
#pragma once

#include <cstdio>
#include <string>

#include "net/key_material.h"
#include "net/net_address.h"
#include "oob_client.h"
#include "play_loop.h"

struct cl_connect_options_t {
    std::string name = "player";
    std::string base_dir = "."; // where the client looks for (and keeps) level maps
    bool download_maps = true;  // fetch a map the client has no copy of
    double timeout = 3.0;       // seconds for each answer before the channel
    cl_play_options_t play;
};

enum cl_connect_status_t {
    CL_CONNECT_ACCEPTED,
    CL_CONNECT_NO_ANSWER,
    CL_CONNECT_REFUSED, // the server's text is handed back
    CL_CONNECT_FAILED,  // the exchange could not be made
};

// The userinfo this client connects with.
std::string CL_ConnectUserinfo(const cl_connect_options_t &options);

// The answer to a connect request: accepted ('j'), refused (printed text,
// handed back in *text), or something else.
enum cl_connect_reply_t {
    CL_REPLY_ACCEPTED,
    CL_REPLY_REFUSED,
    CL_REPLY_OTHER,
};
cl_connect_reply_t CL_ConnectReply(const std::string &reply, std::string *text);

// Starts the session on its channel to the accepting server with `kport`:
// the sign-on settings of the options, the end check from the key material
// (which must outlive the session).
void CL_StartSession(cl_session_t *session, net_address_t server, const key_material_t &keys,
                     const cl_connect_options_t &options, int kport);

// The challenge exchange and the connect request over `socket`; on acceptance
// the session is started on its channel with `kport`.
cl_connect_status_t CL_Connect(const kc_socket_t &socket, net_address_t server,
                               const key_material_t &keys, const cl_connect_options_t &options,
                               int kport, cl_session_t *session, std::string *text);

// Everything from the challenge to "drop", saying on options.play.out what
// happens; the exit status of the command-line program (0 after a clean leave).
int CL_ConnectAndPlay(net_address_t server, const key_material_t &keys,
                      const cl_connect_options_t &options);
