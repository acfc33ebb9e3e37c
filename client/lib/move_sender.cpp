/*
 * Writes the movement part of a datagram and wraps it in two nested checks: one byte over the move
 * itself, then a length and hash over everything from the mark on. Offsets are taken from the
 * current end of the buffer, so earlier content is left alone.
 */
#include "move_sender.h"

#include "common/checksum.h"
#include "send/message_codes.h"

namespace
{

void WriteMove(msgbuf_t *out, const cl_move_datagram_t &move)
{
    MSG_WriteByte(out, client_move);
    const int check_at = out->cursize;
    MSG_WriteByte(out, 0); // the check byte, once the bytes it covers are written
    MSG_WriteByte(out, move.loss_percent);
    const move_command_t zero{};
    const move_command_t *from = &zero;
    for (const move_command_t *command : move.commands) {
        MSG_WriteDeltaMove(out, from, command);
        from = command;
    }
    const int covered = out->cursize - (check_at + 1);
    // Covers the loss byte and the three commands, but not the check byte itself.
    out->data[check_at] = COM_MoveCheckByte(out->data + check_at + 1, covered, move.sequence);
}

} // namespace

void CL_WriteMoveDatagram(msgbuf_t *out, const cl_move_datagram_t &move,
                          const cl_datagram_hash_t &hash)
{
    const int mark = out->cursize;
    MSG_WriteByte(out, client_check_mark);
    WriteMove(out, move);
    if (move.delta_base >= 0) {
        MSG_WriteByte(out, client_delta);
        // Just the low byte travels: sequence 300 goes out as 44.
        MSG_WriteByte(out, move.delta_base & 255);
    }
    // Measured before the check values are appended, so they are not part of what is hashed.
    const int count = out->cursize - mark;
    const uint32_t expected = hash(out->data + mark, count);
    MSG_WriteByte(out, client_check_values);
    MSG_WriteShort(out, count);
    MSG_WriteShort(out, int(expected));
}

void CL_WriteStringCommand(msgbuf_t *out, const char *text)
{
    MSG_WriteByte(out, client_command);
    MSG_WriteString(out, text);
}
