// The message readers over a datagram: the input becomes net_packet, and each
// byte read as an opcode picks the next reader, until the readers report a
// read past the end. Checks that no reader moves outside the datagram, that
// texts stay within their buffers, and that a movement command read from the
// datagram survives being written and read back.
#include <cstdint>
#include <cstring>

#include "common/msgbuf.h"
#include "common/wire.h"
#include "fuzz_support.h"
#include "net/net_packet.h"

namespace
{

constexpr int READ_LIMIT = 4096; // reads per input; each takes at least one byte or fails

void CheckPosition()
{
    FUZZ_CHECK(msg_read_count >= 0);
    FUZZ_CHECK(msg_read_count <= net_packet.cursize);
}

// Movement commands after a write and a read agree in every field but the
// angles, which are quantized.
void CheckMoveRoundTrip(const move_command_t &from, const move_command_t &to)
{
    static uint8_t store[64];
    msgbuf_t out{};
    SZ_Init(&out, store, sizeof(store), false);
    MSG_WriteDeltaMove(&out, &from, &to);

    // Read the encoding back through net_packet, then restore the datagram's read state.
    static uint8_t saved[NET_PACKET_SIZE];
    int32_t saved_size = net_packet.cursize, saved_count = msg_read_count;
    bool saved_bad = msg_bad_read;
    memcpy(saved, net_packet.data, size_t(saved_size));
    memcpy(net_packet.data, store, size_t(out.cursize));
    net_packet.cursize = out.cursize;
    MSG_BeginReading();
    move_command_t back{};
    MSG_ReadDeltaMove(&from, &back);
    FUZZ_CHECK(!msg_bad_read);
    FUZZ_CHECK(msg_read_count == out.cursize);
    FUZZ_CHECK(back.forward_move == to.forward_move && back.side_move == to.side_move &&
               back.up_move == to.up_move && back.buttons == to.buttons &&
               back.impulse == to.impulse && back.msec == to.msec);
    memcpy(net_packet.data, saved, size_t(saved_size));
    net_packet.cursize = saved_size;
    msg_read_count = saved_count;
    msg_bad_read = saved_bad;
}

void ReadOne(int op, move_command_t *move)
{
    switch (op % 13) {
    case 0:
        MSG_ReadChar();
        break;
    case 1:
        MSG_ReadByte();
        break;
    case 2:
        MSG_ReadShort();
        break;
    case 3:
        MSG_ReadLong();
        break;
    case 4:
        MSG_ReadFloat();
        break;
    case 5:
        FUZZ_CHECK(strlen(MSG_ReadString()) < 2048);
        break;
    case 6:
        FUZZ_CHECK(strlen(MSG_ReadStringLine()) < 2048);
        break;
    case 7:
        MSG_ReadCoord();
        break;
    case 8:
        MSG_ReadAngle();
        break;
    case 9:
        MSG_ReadAngle16();
        break;
    default: {
        move_command_t from = *move;
        MSG_ReadDeltaMove(&from, move);
        if (!msg_bad_read) CheckMoveRoundTrip(from, *move);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        NET_AttachPacketStorage();
        started = true;
    }
    if (size > size_t(NET_PACKET_SIZE)) size = NET_PACKET_SIZE;
    memcpy(net_packet.data, data, size);
    net_packet.cursize = int32_t(size);

    MSG_BeginReading();
    move_command_t move{};
    for (int i = 0; i < READ_LIMIT && !msg_bad_read; i++) {
        int op = MSG_ReadByte();
        if (msg_bad_read) break;
        ReadOne(op, &move);
        CheckPosition();
    }
    CheckPosition();
    return 0;
}
