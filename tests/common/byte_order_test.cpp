/*
 * Checks, for a little-endian host, that the Big function pointers set by ByteOrder_Init swap
 * bytes while the Little ones keep them, and that WriteF32 and ReadF32 store floats lowest byte
 * first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/byte_order.h"

namespace
{

int16_t WrongShort(int16_t)
{
    return 0;
}

TEST(ByteOrder, BigSwapsAndLittleKeeps)
{
    ByteOrder_Init();
    EXPECT_EQ(uint16_t(BigShort(int16_t(0x1234))), 0x3412);
    EXPECT_EQ(BigShort(int16_t(0x00ff)), int16_t(0xff00));
    EXPECT_EQ(uint32_t(BigLong(0x12345678)), 0x78563412u);
    EXPECT_EQ(BigLong(int32_t(0x000000ff)), int32_t(0xff000000));
    EXPECT_EQ(LittleShort(-2), -2);
    EXPECT_EQ(LittleLong(-123456789), -123456789);
    EXPECT_EQ(LittleFloat(-2.5f), -2.5f);

    float big = BigFloat(1.0f); // 0x3f800000 reversed is 0x0000803f
    // The swapped pattern is compared as an integer, so the check covers every bit.
    uint32_t bits;
    std::memcpy(&bits, &big, sizeof(bits));
    EXPECT_EQ(bits, 0x0000803fu);
    EXPECT_EQ(BigFloat(big), 1.0f);
}

TEST(ByteOrder, InitRestoresReplacedPointers)
{
    // The pointers are globals: without the reset the next call would return 0, and later tests
    // would inherit the stub.
    BigShort = WrongShort;
    ByteOrder_Init();
    EXPECT_EQ(uint16_t(BigShort(int16_t(0x1234))), 0x3412);
}

TEST(ByteOrder, FloatsTravelAsLittleEndianBits)
{
    uint8_t bytes[4];
    WriteF32(bytes, 1.0f);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x80);
    EXPECT_EQ(bytes[3], 0x3f);
    EXPECT_EQ(ReadF32(bytes), 1.0f);
    WriteF32(bytes, -1234.5f);
    EXPECT_EQ(ReadF32(bytes), -1234.5f);
}

} // namespace
