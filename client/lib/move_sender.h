// The unreliable part of every client datagram: the movement message with
// its check byte and the last three commands, the delta request, and the
// end check the server verifies.
#pragma once

#include <cstdint>
#include <functional>

#include "common/msgbuf.h"
#include "common/wire.h"

// The end-check hash over `count` bytes, made with the client's key material.
using cl_datagram_hash_t = std::function<uint32_t(const uint8_t *bytes, int count)>;

struct cl_move_datagram_t {
    const move_command_t *commands[3]; // oldest, older, newest
    int32_t loss_percent;              // 0..100
    int32_t sequence;                  // the channel's sequence number of this datagram
    int32_t delta_base;                // sequence of the frame to code against; -1 for a full list
};

// Appends: check mark; the move (check byte, loss, the three commands each
// coded against the one before, the first against an all-zero command); the
// delta request when there is a base; the check values over everything from
// the mark on.
void CL_WriteMoveDatagram(msgbuf_t *out, const cl_move_datagram_t &move,
                          const cl_datagram_hash_t &hash);

// Appends a text command (the client's reliable stream carries them).
void CL_WriteStringCommand(msgbuf_t *out, const char *text);
