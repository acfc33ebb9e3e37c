#include "common/wire.h"

#include <cmath>
#include <cstring>

#include "common/byte_order.h"

msgbuf_t net_packet;
int32_t msg_read_count;
bool msg_bad_read;

namespace
{

constexpr float ANGLE_TO_BYTE = 256.0f / 360.0f;    // 0.7111111 as a 32-bit float
constexpr float ANGLE_TO_SHORT = 65536.0f / 360.0f; // 182.04445 as a 32-bit float
constexpr float BYTE_TO_ANGLE = 360.0f / 256.0f;
constexpr float SHORT_TO_ANGLE = 360.0f / 65536.0f; // 0.0054931640625, exact

constexpr int MOVE_PITCH = 1 << 0;
constexpr int MOVE_ROLL = 1 << 1;
constexpr int MOVE_FORWARD = 1 << 2;
constexpr int MOVE_SIDE = 1 << 3;
constexpr int MOVE_UP = 1 << 4;
constexpr int MOVE_BUTTONS = 1 << 5;
constexpr int MOVE_IMPULSE = 1 << 6;
constexpr int MOVE_YAW = 1 << 7;

constexpr int STRING_BUFFER = 2048;
char read_string[STRING_BUFFER];
char read_string_line[STRING_BUFFER];

// Truncates towards zero into a wide integer whose low bits the writers keep.
// Converting an out-of-range float straight to int is undefined, so NaN reads as
// 0 and values beyond the 64-bit range are held at its ends.
int64_t TruncateWide(double value)
{
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(value);
}

// True (and the read marked bad) when fewer than `width` bytes remain.
bool ReadPastEnd(int width)
{
    if (int64_t(msg_read_count) + width > net_packet.cursize) {
        msg_bad_read = true;
        return true;
    }
    return false;
}

// Reads up to 2047 characters into `out`; a zero byte, a read past the end or a
// byte 255 (which reads as -1) ends the text, and so does a line feed when asked.
const char *ReadText(char *out, bool stop_at_newline)
{
    int length = 0;
    while (length < STRING_BUFFER - 1) {
        int c = MSG_ReadChar();
        if (c == -1 || c == 0) break;
        if (stop_at_newline && c == '\n') break;
        out[length++] = char(c);
    }
    out[length] = 0;
    return out;
}

} // namespace

void MSG_WriteChar(msgbuf_t *buffer, int c)
{
    *static_cast<uint8_t *>(SZ_GetSpace(buffer, 1)) = uint8_t(c);
}

void MSG_WriteByte(msgbuf_t *buffer, int c)
{
    *static_cast<uint8_t *>(SZ_GetSpace(buffer, 1)) = uint8_t(c);
}

void MSG_WriteShort(msgbuf_t *buffer, int c)
{
    WriteU16(static_cast<uint8_t *>(SZ_GetSpace(buffer, 2)), uint16_t(c));
}

void MSG_WriteLong(msgbuf_t *buffer, int c)
{
    WriteU32(static_cast<uint8_t *>(SZ_GetSpace(buffer, 4)), uint32_t(c));
}

void MSG_WriteFloat(msgbuf_t *buffer, float f)
{
    WriteF32(static_cast<uint8_t *>(SZ_GetSpace(buffer, 4)), LittleFloat(f));
}

void MSG_WriteString(msgbuf_t *buffer, const char *s)
{
    if (!s) {
        SZ_Write(buffer, "", 1);
        return;
    }
    SZ_Write(buffer, s, int32_t(std::strlen(s)) + 1);
}

void MSG_WriteCoord(msgbuf_t *buffer, float f)
{
    MSG_WriteShort(buffer, int(uint16_t(TruncateWide(double(f) * 8.0))));
}

void MSG_WriteAngle(msgbuf_t *buffer, float f)
{
    // The product is taken in 32-bit floats so that 360 degrees makes exactly 256.
    float scaled = f * ANGLE_TO_BYTE;
    MSG_WriteByte(buffer, int(uint8_t(TruncateWide(scaled))));
}

void MSG_WriteAngle16(msgbuf_t *buffer, float f)
{
    float scaled = f * ANGLE_TO_SHORT;
    MSG_WriteShort(buffer, int(uint16_t(TruncateWide(scaled))));
}

void MSG_WriteDeltaMove(msgbuf_t *buffer, const move_command_t *from, const move_command_t *to)
{
    int bits = 0;
    if (to->angles[0] != from->angles[0]) bits |= MOVE_PITCH;
    if (to->angles[1] != from->angles[1]) bits |= MOVE_YAW;
    if (to->angles[2] != from->angles[2]) bits |= MOVE_ROLL;
    if (to->forward_move != from->forward_move) bits |= MOVE_FORWARD;
    if (to->side_move != from->side_move) bits |= MOVE_SIDE;
    if (to->up_move != from->up_move) bits |= MOVE_UP;
    if (to->buttons != from->buttons) bits |= MOVE_BUTTONS;
    if (to->impulse != from->impulse) bits |= MOVE_IMPULSE;

    MSG_WriteByte(buffer, bits);
    if (bits & MOVE_PITCH) MSG_WriteAngle16(buffer, to->angles[0]);
    if (bits & MOVE_YAW) MSG_WriteAngle16(buffer, to->angles[1]);
    if (bits & MOVE_ROLL) MSG_WriteAngle16(buffer, to->angles[2]);
    if (bits & MOVE_FORWARD) MSG_WriteShort(buffer, to->forward_move);
    if (bits & MOVE_SIDE) MSG_WriteShort(buffer, to->side_move);
    if (bits & MOVE_UP) MSG_WriteShort(buffer, to->up_move);
    if (bits & MOVE_BUTTONS) MSG_WriteByte(buffer, to->buttons);
    if (bits & MOVE_IMPULSE) MSG_WriteByte(buffer, to->impulse);
    MSG_WriteByte(buffer, to->msec);
}

void MSG_BeginReading()
{
    msg_read_count = 0;
    msg_bad_read = false;
}

int32_t MSG_GetReadCount()
{
    return msg_read_count;
}

int MSG_ReadChar()
{
    if (ReadPastEnd(1)) return -1;
    return int8_t(net_packet.data[msg_read_count++]);
}

int MSG_ReadByte()
{
    if (ReadPastEnd(1)) return -1;
    return net_packet.data[msg_read_count++];
}

int MSG_ReadShort()
{
    if (ReadPastEnd(2)) return -1;
    int value = ReadI16(net_packet.data + msg_read_count);
    msg_read_count += 2;
    return value;
}

int MSG_ReadLong()
{
    if (ReadPastEnd(4)) return -1;
    int value = ReadI32(net_packet.data + msg_read_count);
    msg_read_count += 4;
    return value;
}

float MSG_ReadFloat()
{
    if (ReadPastEnd(4)) return -1.0f;
    float value = LittleFloat(ReadF32(net_packet.data + msg_read_count));
    msg_read_count += 4;
    return value;
}

const char *MSG_ReadString()
{
    return ReadText(read_string, false);
}

const char *MSG_ReadStringLine()
{
    return ReadText(read_string_line, true);
}

float MSG_ReadCoord()
{
    return float(MSG_ReadShort()) * 0.125f;
}

// One signed byte, the inverse of MSG_WriteAngle (so -90 comes back as -90).
float MSG_ReadAngle()
{
    return float(MSG_ReadChar()) * BYTE_TO_ANGLE;
}

float MSG_ReadAngle16()
{
    return float(MSG_ReadShort()) * SHORT_TO_ANGLE;
}

void MSG_ReadDeltaMove(const move_command_t *from, move_command_t *to)
{
    *to = *from;
    // A failed mask read gives -1, every bit set: each field then reads -1 too.
    int bits = MSG_ReadByte();
    if (bits & MOVE_PITCH) to->angles[0] = MSG_ReadAngle16();
    if (bits & MOVE_YAW) to->angles[1] = MSG_ReadAngle16();
    if (bits & MOVE_ROLL) to->angles[2] = MSG_ReadAngle16();
    if (bits & MOVE_FORWARD) to->forward_move = int16_t(MSG_ReadShort());
    if (bits & MOVE_SIDE) to->side_move = int16_t(MSG_ReadShort());
    if (bits & MOVE_UP) to->up_move = int16_t(MSG_ReadShort());
    if (bits & MOVE_BUTTONS) to->buttons = uint8_t(MSG_ReadByte());
    if (bits & MOVE_IMPULSE) to->impulse = uint8_t(MSG_ReadByte());
    to->msec = uint8_t(MSG_ReadByte());
}
