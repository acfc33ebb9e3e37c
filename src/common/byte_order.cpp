/*
 * Converts 16-bit, 32-bit and float values between the host's byte order and a fixed one through
 * replaceable function pointers, and moves floats to and from byte buffers. The float routines
 * work on the bit pattern and leave the byte work to the integer ones.
 */
#include "common/byte_order.h"

#include <cstring>

namespace
{

int16_t ShortSwap(int16_t value)
{
    // Unsigned, so the right shift brings in no sign bits: 0x1234 becomes 0x3412.
    uint16_t bits = uint16_t(value);
    return int16_t(uint16_t((bits << 8) | (bits >> 8)));
}

int16_t ShortNoSwap(int16_t value)
{
    return value;
}

int32_t LongSwap(int32_t value)
{
    uint32_t bits = uint32_t(value);
    // 0x11223344 becomes 0x44332211.
    bits = (bits >> 24) | ((bits >> 8) & 0xff00u) | ((bits << 8) & 0xff0000u) | (bits << 24);
    return int32_t(bits);
}

int32_t LongNoSwap(int32_t value)
{
    return value;
}

float FloatSwap(float value)
{
    uint32_t bits;
    // Copying the bytes keeps the exact bits, where a cast would convert the number.
    std::memcpy(&bits, &value, sizeof(bits));
    bits = uint32_t(LongSwap(int32_t(bits)));
    float swapped;
    std::memcpy(&swapped, &bits, sizeof(swapped));
    return swapped;
}

float FloatNoSwap(float value)
{
    return value;
}

} // namespace

// The host is little-endian. The pointers start out right so that code running
// before ByteOrder_Init (and tests) never calls through a null pointer.
int16_t (*BigShort)(int16_t) = ShortSwap;
int16_t (*LittleShort)(int16_t) = ShortNoSwap;
int32_t (*BigLong)(int32_t) = LongSwap;
int32_t (*LittleLong)(int32_t) = LongNoSwap;
float (*BigFloat)(float) = FloatSwap;
float (*LittleFloat)(float) = FloatNoSwap;

void ByteOrder_Init()
{
    BigShort = ShortSwap;
    LittleShort = ShortNoSwap;
    BigLong = LongSwap;
    LittleLong = LongNoSwap;
    BigFloat = FloatSwap;
    LittleFloat = FloatNoSwap;
}

float ReadF32(const uint8_t *p)
{
    uint32_t bits = ReadU32(p);
    float value;
    // memcpy reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void WriteF32(uint8_t *p, float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    WriteU32(p, bits);
}
