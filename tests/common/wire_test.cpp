/*
 * Checks the byte layout that message writers produce and how the readers take it apart again.
 * Writers append to a buffer over the fixture's fixed storage, while readers take no buffer
 * argument and work on the global net_packet. Round trips therefore copy the written bytes into a
 * packet, point net_packet at it and restart reading. Failed reads return -1 and set the global
 * msg_bad_read, which stays set until reading begins again. Delta moves build on the same
 * primitives: a mask byte, the changed fields, then the time.
 */
#include <gtest/gtest.h>

#include "support/case_names.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/msgbuf.h"
#include "common/wire.h"
#include "net/net_packet.h"

namespace
{

std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

// A writable buffer, and net_packet pointed at given bytes for the readers.
class WireTest : public ::testing::Test
{
  protected:
    uint8_t storage[64];
    msgbuf_t buffer;
    // Owns the bytes net_packet points at, so it must stay unchanged while a test is still
    // reading.
    std::vector<uint8_t> packet_bytes;
    msgbuf_t saved_packet;

    void SetUp() override
    {
        SZ_Init(&buffer, storage, sizeof(storage), false);
        // net_packet is global and Receive aims it at this fixture's memory, so the old value is
        // kept here and put back in TearDown before that memory goes away.
        saved_packet = net_packet;
    }
    void TearDown() override { net_packet = saved_packet; }

    std::vector<uint8_t> Written() const
    {
        return std::vector<uint8_t>(storage, storage + buffer.cursize);
    }
    void Receive(const std::vector<uint8_t> &bytes)
    {
        packet_bytes = bytes;
        packet_bytes.push_back(0xee); // a byte beyond cursize that must never be read
        // The pointer is taken after push_back, which may move the vector's storage. The capacity
        // includes the extra byte, but cursize below leaves it out, so a reader that checks the
        // wrong one would pick up 0xee.
        SZ_Init(&net_packet, packet_bytes.data(), int32_t(packet_bytes.size()), false);
        net_packet.cursize = int32_t(bytes.size());
        MSG_BeginReading();
    }
    void ReceiveWritten() { Receive(Written()); }
};

// Values too wide for the field lose their high bits without an error: 0x107 is written as 07 and
// 0x12345 as 45 23.
TEST_F(WireTest, IntegerWritersKeepLowBitsLittleEndian)
{
    MSG_WriteChar(&buffer, -1);
    MSG_WriteByte(&buffer, 0x107);
    MSG_WriteShort(&buffer, 0x12345);
    MSG_WriteShort(&buffer, -2);
    MSG_WriteLong(&buffer, -2);
    MSG_WriteLong(&buffer, 0x01020304);
    EXPECT_EQ(Written(), Bytes({0xff, 0x07, 0x45, 0x23, 0xfe, 0xff, 0xfe, 0xff, 0xff, 0xff, 0x04,
                                0x03, 0x02, 0x01}));
}

// 1.0f has the bit pattern 0x3f800000, sent low byte first. A null string is written like an empty
// one, as a lone terminator, so the three zeros at the end belong to three strings.
TEST_F(WireTest, FloatAndStringWriters)
{
    MSG_WriteFloat(&buffer, 1.0f);
    MSG_WriteString(&buffer, "hi");
    MSG_WriteString(&buffer, nullptr);
    MSG_WriteString(&buffer, "");
    EXPECT_EQ(Written(), Bytes({0x00, 0x00, 0x80, 0x3f, 'h', 'i', 0, 0, 0}));
}

struct ScaledCase {
    const char *name;
    void (*write)(msgbuf_t *, float);
    float value;
    int width;
    int expected; // the signed value of the bytes written
};

class ScaledWriterTest : public WireTest, public ::testing::WithParamInterface<ScaledCase>
{
};

TEST_P(ScaledWriterTest, TruncatesTowardsZeroAndWraps)
{
    const ScaledCase &c = GetParam();
    c.write(&buffer, c.value);
    ASSERT_EQ(buffer.cursize, c.width);
    // One-byte results are compared as 0 to 255, two-byte results as signed. An angle of -90
    // becomes -64 steps, which is 192 in a byte.
    int got = c.width == 1 ? int(storage[0]) : int(int16_t(storage[0] | (storage[1] << 8)));
    EXPECT_EQ(got, c.expected) << "value " << c.value;
}

// Coordinates are scaled by 8: 1.99 gives 15.92, cut to 15, and 4096 gives 32768, which wraps to
// -32768. Byte angles use 256 steps a turn and 16-bit angles 65536, so 90 degrees is 64 or 16384,
// and a full turn wraps to 0.
INSTANTIATE_TEST_SUITE_P(
    Wire, ScaledWriterTest,
    ::testing::Values(ScaledCase{"CoordPositive", MSG_WriteCoord, 1.99f, 2, 15},
                      ScaledCase{"CoordNegative", MSG_WriteCoord, -1.99f, 2, -15},
                      ScaledCase{"CoordLargest", MSG_WriteCoord, 4095.875f, 2, 32767},
                      ScaledCase{"CoordWrapsAbove", MSG_WriteCoord, 4096.0f, 2, -32768},
                      ScaledCase{"CoordLowest", MSG_WriteCoord, -4096.0f, 2, -32768},
                      ScaledCase{"CoordNotANumber", MSG_WriteCoord, NAN, 2, 0},
                      ScaledCase{"AngleFullTurn", MSG_WriteAngle, 360.0f, 1, 0},
                      ScaledCase{"AngleQuarter", MSG_WriteAngle, 90.0f, 1, 64},
                      ScaledCase{"AngleNegativeQuarter", MSG_WriteAngle, -90.0f, 1, 192},
                      ScaledCase{"AngleBelowOneStep", MSG_WriteAngle, 1.0f, 1, 0},
                      ScaledCase{"Angle16Quarter", MSG_WriteAngle16, 90.0f, 2, 16384},
                      ScaledCase{"Angle16NegativeQuarter", MSG_WriteAngle16, -90.0f, 2, -16384},
                      ScaledCase{"Angle16FullTurn", MSG_WriteAngle16, 360.0f, 2, 0}),
    CaseName());

// The stream carries no type marks, so the reads must follow the order of the writes. The
// coordinate loses its fraction below 1/8: 1.99 is sent as 15 and comes back as 1.875.
TEST_F(WireTest, ReadersDecodeWhatWritersWrote)
{
    MSG_WriteChar(&buffer, -5);
    MSG_WriteByte(&buffer, 200);
    MSG_WriteShort(&buffer, -12345);
    MSG_WriteLong(&buffer, -123456789);
    MSG_WriteFloat(&buffer, -2.5f);
    MSG_WriteCoord(&buffer, 1.99f);
    MSG_WriteAngle(&buffer, -90.0f);
    MSG_WriteAngle16(&buffer, 90.0f);
    MSG_WriteString(&buffer, "text");
    ReceiveWritten();

    EXPECT_EQ(MSG_ReadChar(), -5);
    EXPECT_EQ(MSG_ReadByte(), 200);
    EXPECT_EQ(MSG_ReadShort(), -12345);
    EXPECT_EQ(MSG_ReadLong(), -123456789);
    EXPECT_EQ(MSG_ReadFloat(), -2.5f);
    EXPECT_EQ(MSG_ReadCoord(), 1.875f);
    EXPECT_EQ(MSG_ReadAngle(), -90.0f);
    EXPECT_EQ(MSG_ReadAngle16(), 90.0f);
    EXPECT_STREQ(MSG_ReadString(), "text");
    EXPECT_FALSE(msg_bad_read);
    EXPECT_EQ(MSG_GetReadCount(), buffer.cursize);
}

TEST_F(WireTest, ReadsPastTheEndGiveMinusOneWithoutAdvancing)
{
    // A short needs two bytes and only one is left. The failed read must not consume it, which the
    // byte read afterwards proves.
    Receive(Bytes({0x7f}));
    EXPECT_EQ(MSG_ReadShort(), -1);
    EXPECT_TRUE(msg_bad_read);
    EXPECT_EQ(MSG_GetReadCount(), 0);
    EXPECT_EQ(MSG_ReadByte(), 0x7f); // the byte is still there
    EXPECT_EQ(MSG_GetReadCount(), 1);

    EXPECT_EQ(MSG_ReadByte(), -1);
    EXPECT_EQ(MSG_ReadChar(), -1);
    EXPECT_EQ(MSG_ReadLong(), -1);
    EXPECT_EQ(MSG_ReadFloat(), -1.0f);
    // Scaled readers pass the failure value -1 through their scaling, so a failed coordinate is
    // -1/8 and a failed 16-bit angle is -360/65536.
    EXPECT_EQ(MSG_ReadCoord(), -0.125f);
    EXPECT_EQ(MSG_ReadAngle16(), -0.0054931640625f);
    EXPECT_EQ(MSG_GetReadCount(), 1);

    MSG_BeginReading();
    EXPECT_FALSE(msg_bad_read);
    EXPECT_EQ(MSG_GetReadCount(), 0);
}

// A genuine -1 looks the same as a failed read, so only msg_bad_read tells a caller which one it
// got.
TEST_F(WireTest, ByteOf255ReadsAsMinusOneCharWithoutBadRead)
{
    Receive(Bytes({0xff, 0xff}));
    EXPECT_EQ(MSG_ReadChar(), -1);
    EXPECT_EQ(MSG_ReadByte(), 255);
    EXPECT_FALSE(msg_bad_read);
}

// Read as a signed char, 0xff is -1, the same value as the end of the message, so it ends the
// string. It is consumed, and the next string starts at 'c'.
TEST_F(WireTest, StringEndsAtByte255AndRestIsNextItem)
{
    Receive(Bytes({'a', 'b', 0xff, 'c', 'd', 0}));
    EXPECT_STREQ(MSG_ReadString(), "ab");
    EXPECT_STREQ(MSG_ReadString(), "cd");
    EXPECT_FALSE(msg_bad_read);
}

TEST_F(WireTest, UnterminatedStringStopsAtEndAndMarksBadRead)
{
    Receive(Bytes({'a', 'b', 'c'}));
    EXPECT_STREQ(MSG_ReadString(), "abc");
    EXPECT_TRUE(msg_bad_read);
}

// Cutting must not lose a byte: 2047 characters are consumed, and the line reader then finds the
// other 953 and the terminator.
TEST_F(WireTest, LongStringIsCutAt2047AndTheRestStaysUnread)
{
    std::vector<uint8_t> bytes(3000, 'x');
    bytes.push_back(0);
    Receive(bytes);
    EXPECT_EQ(std::strlen(MSG_ReadString()), 2047u);
    EXPECT_EQ(MSG_GetReadCount(), 2047);
    EXPECT_EQ(std::strlen(MSG_ReadStringLine()), 953u);
    EXPECT_FALSE(msg_bad_read);
}

TEST_F(WireTest, StringLineStopsAfterLineFeedAndKeepsItsOwnBuffer)
{
    Receive(Bytes({'o', 'n', 'e', 0, 'a', 'b', '\n', 'c', 'd', 0}));
    // This pointer is held across two line reads and compared last, so it fails if both readers
    // share a buffer.
    const char *first = MSG_ReadString();
    EXPECT_STREQ(MSG_ReadStringLine(), "ab");
    EXPECT_STREQ(MSG_ReadStringLine(), "cd");
    EXPECT_STREQ(first, "one");
}

move_command_t Move(uint8_t msec, float pitch, float yaw, float roll, int16_t forward, int16_t side,
                    int16_t up, uint8_t buttons, uint8_t impulse)
{
    // Filled by position, so the order of these values must match the member order of
    // move_command_t.
    return move_command_t{msec, vec3{{pitch, yaw, roll}}, forward, side, up, buttons, impulse};
}

// Compares member by member, so padding bytes cannot matter. Angles must match exactly, so
// expected values have to be multiples of the 16-bit angle step.
void ExpectSameMove(const move_command_t &a, const move_command_t &b)
{
    EXPECT_EQ(a.msec, b.msec);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(a.angles[i], b.angles[i]) << "angle " << i;
    EXPECT_EQ(a.forward_move, b.forward_move);
    EXPECT_EQ(a.side_move, b.side_move);
    EXPECT_EQ(a.up_move, b.up_move);
    EXPECT_EQ(a.buttons, b.buttons);
    EXPECT_EQ(a.impulse, b.impulse);
}

// The time is sent even when it equals the old one, so the shortest delta is two bytes: an empty
// mask and msec.
TEST_F(WireTest, UnchangedMoveIsMaskAndMsec)
{
    move_command_t from = Move(13, 10, 20, 30, 1, 2, 3, 4, 5);
    MSG_WriteDeltaMove(&buffer, &from, &from);
    EXPECT_EQ(Written(), Bytes({0, 13}));
}

// Yaw alone sets mask bit 128 and sends 90 degrees as 0x4000, low byte first. With all eight bits
// set the order is pitch, yaw, roll, forward, side, up, buttons, impulse, and msec comes last
// without a mask bit.
TEST_F(WireTest, DeltaMoveFieldOrderFollowsTheMaskTable)
{
    move_command_t from = Move(0, 0, 0, 0, 0, 0, 0, 0, 0);
    move_command_t yaw_only = Move(7, 0, 90, 0, 0, 0, 0, 0, 0);
    MSG_WriteDeltaMove(&buffer, &from, &yaw_only);
    EXPECT_EQ(Written(), Bytes({128, 0x00, 0x40, 7}));

    SZ_Clear(&buffer);
    move_command_t all = Move(9, 90, -90, 45, 0x102, 0x304, 0x506, 0x77, 0x88);
    MSG_WriteDeltaMove(&buffer, &from, &all);
    EXPECT_EQ(Written(), Bytes({0xff, 0x00, 0x40, 0x00, 0xc0, 0x00, 0x20, 0x02, 0x01, 0x04, 0x03,
                                0x06, 0x05, 0x77, 0x88, 9}));
}

TEST_F(WireTest, DeltaMoveRoundTrips)
{
    // Angles are multiples of 360/65536 degree so that they survive exactly.
    const move_command_t base = Move(10, 1.40625f, -45, 0, 400, -200, 0, 1, 0);
    const move_command_t targets[] = {
        base,
        Move(50, 1.40625f, 90, 0, 400, -200, 0, 1, 0),
        Move(10, -90, -45, 5.625f, 400, -200, 0, 1, 0),
        Move(255, 1.40625f, -45, 0, -32768, 32767, -1, 1, 0),
        Move(1, 1.40625f, -45, 0, 400, -200, 0, 255, 99),
        Move(0, 0, 0, 0, 0, 0, 0, 0, 0),
        Move(3, 135, -179.994507f, -0.0054931640625f, 1, 1, 1, 2, 255),
    };
    for (const move_command_t &to : targets) {
        SZ_Clear(&buffer);
        MSG_WriteDeltaMove(&buffer, &base, &to);
        ReceiveWritten();
        move_command_t got;
        // Junk in the result shows any field the reader fails to copy from the base when its mask
        // bit is clear.
        std::memset(&got, 0x5a, sizeof(got));
        MSG_ReadDeltaMove(&base, &got);
        ExpectSameMove(got, to);
        EXPECT_FALSE(msg_bad_read);
        EXPECT_EQ(MSG_GetReadCount(), buffer.cursize);
    }
}

TEST_F(WireTest, DeltaMoveReadsQuantizedAngles)
{
    move_command_t from = Move(0, 0, 0, 0, 0, 0, 0, 0, 0);
    move_command_t to = Move(0, 0, 10.0f, 0, 0, 0, 0, 0, 0);
    MSG_WriteDeltaMove(&buffer, &from, &to);
    ReceiveWritten();
    move_command_t got;
    MSG_ReadDeltaMove(&from, &got);
    EXPECT_EQ(got.angles[1], 1820 * 0.0054931640625f); // 10 * 182.04445 = 1820.44
}

TEST_F(WireTest, TruncatedDeltaMoveFillsFailedFieldsWithMinusOne)
{
    const move_command_t from = Move(10, 1, 2, 3, 4, 5, 6, 7, 8);
    const move_command_t all_failed =
        Move(255, -0.0054931640625f, -0.0054931640625f, -0.0054931640625f, -1, -1, -1, 255, 255);
    // With an empty message the mask read itself fails as -1, which has all bits set. Each field
    // is then tried and fails, just as with a real 0xff mask and nothing after it.
    for (const auto &bytes : {Bytes({}), Bytes({0xff})}) {
        Receive(bytes);
        move_command_t got;
        MSG_ReadDeltaMove(&from, &got);
        ExpectSameMove(got, all_failed);
        EXPECT_TRUE(msg_bad_read);
    }

    // Only the forward move and msec announced, the message ends after one byte:
    // the short fails without consuming it, so msec reads that byte.
    Receive(Bytes({0x04, 0x21}));
    move_command_t got;
    MSG_ReadDeltaMove(&from, &got);
    EXPECT_TRUE(msg_bad_read);
    EXPECT_EQ(got.forward_move, -1);
    EXPECT_EQ(got.msec, 0x21);
    // Yaw and impulse have clear mask bits, so they still come from the base move even though the
    // message was bad.
    EXPECT_EQ(got.angles[1], 2.0f);
    EXPECT_EQ(got.impulse, 8);
}

} // namespace
