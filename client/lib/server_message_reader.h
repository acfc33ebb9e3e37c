// Reading the server messages of one datagram into the client's state.
#pragma once

#include <cstdint>

#include "client_state.h"

// Reads every message from the read position of net_packet to its end (the
// channel has consumed the header). `sequence` is the datagram's incoming
// sequence number: its frame receives the players and entities. Returns false
// with cl->error set on a code the client does not know or a payload cut
// short or out of range; the rest of the datagram is then not read.
bool CL_ParseServerMessage(cl_state_t *cl, int32_t sequence);

// The name of a server message code for messages ("unknown" for others).
const char *CL_ServerMessageName(int code);

// The readers of the world part, one message each, the code already read.
// Each returns false with cl->error set when the payload cannot be read.
bool CL_ParseBaseline(cl_state_t *cl);
bool CL_ParseStaticEntity(cl_state_t *cl);
bool CL_ParsePlayerInfo(cl_state_t *cl, cl_frame_t *frame);
bool CL_ParsePacketEntities(cl_state_t *cl, cl_frame_t *frame, bool delta);
bool CL_ParseNails(cl_state_t *cl, cl_frame_t *frame);

// Sets cl->error from a format; always false, for `return CL_Fail(...)`.
bool CL_Fail(cl_state_t *cl, const char *format, ...) __attribute__((format(printf, 2, 3)));
