// One connection as a player, after the server has accepted it: the channel,
// the sign-on, the world as received, and one datagram of movement per
// command. Each step is a function, so that tests and tools can drive it
// datagram by datagram; CL_Play in play_loop.h runs them in real time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_state.h"
#include "move_sender.h"
#include "net/channel.h"
#include "signon_driver.h"

struct cl_session_t {
    net_channel_t channel{};
    std::unique_ptr<cl_state_t> cl;
    cl_signon_t signon;
    cl_datagram_hash_t hash;
    move_command_t commands[3]{}; // the last three sent, oldest first
    // Packet loss seen from the server, for the figure each move carries.
    int64_t received = 0;
    int64_t lost = 0;
    bool drop_sent = false;
};

// Sets up the channel to the accepted server and queues the first sign-on command.
void CL_SessionStart(cl_session_t *s, net_address_t server, int kport, cl_datagram_hash_t hash);

// Handles the datagram in net_packet: one from the server's address is
// accepted by the channel, read into the state, and the sign-on answered.
// Other datagrams are left alone (false, no error). False with
// s->cl->error set when the server's messages cannot be read.
bool CL_SessionReceive(cl_session_t *s);

// Queues a text command on the reliable stream.
void CL_SessionCommand(cl_session_t *s, const std::string &text);

// Sends one datagram: the reliable stream as due, then the move made of this
// command and the two before it, the delta request and the end check.
void CL_SessionSendMove(cl_session_t *s, const move_command_t &command);

// Queues "drop", the polite end of the connection.
void CL_SessionDrop(cl_session_t *s);

// Signed on and in the level: "begin" has gone out and no level change is pending.
bool CL_SessionInGame(const cl_session_t *s);

// The loss figure each move carries: percent of the server's datagrams lost.
int CL_SessionLossPercent(const cl_session_t *s);
