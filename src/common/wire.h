// The wire encodings: writers into a msgbuf_t, readers of net_packet, and the
// delta coding of one movement command.
#pragma once

#include <cstdint>

#include "common/msgbuf.h"
#include "common/vector_math.h"

struct move_command_t {
    uint8_t msec;
    vec3 angles;
    int16_t forward_move;
    int16_t side_move;
    int16_t up_move;
    uint8_t buttons;
    uint8_t impulse;
};

void MSG_WriteChar(msgbuf_t *buffer, int c);
void MSG_WriteByte(msgbuf_t *buffer, int c);
void MSG_WriteShort(msgbuf_t *buffer, int c);
void MSG_WriteLong(msgbuf_t *buffer, int c);
void MSG_WriteFloat(msgbuf_t *buffer, float f);
void MSG_WriteString(msgbuf_t *buffer, const char *s);
void MSG_WriteCoord(msgbuf_t *buffer, float f);
void MSG_WriteAngle(msgbuf_t *buffer, float f);
void MSG_WriteAngle16(msgbuf_t *buffer, float f);
void MSG_WriteDeltaMove(msgbuf_t *buffer, const move_command_t *from, const move_command_t *to);

// The receive buffer that every reader reads; the network layer gives it
// storage when it starts.
extern msgbuf_t net_packet;
// Read state over net_packet.
extern int32_t msg_read_count;
extern bool msg_bad_read;

void MSG_BeginReading();
int32_t MSG_GetReadCount();
int MSG_ReadChar();
int MSG_ReadByte();
int MSG_ReadShort();
int MSG_ReadLong();
float MSG_ReadFloat();
const char *MSG_ReadString();
const char *MSG_ReadStringLine();
float MSG_ReadCoord();
float MSG_ReadAngle();
float MSG_ReadAngle16();
void MSG_ReadDeltaMove(const move_command_t *from, move_command_t *to);
