// Byte-order helpers. The host is little-endian; the six conversions are
// replaceable function pointers set by ByteOrder_Init.
#pragma once

#include <cstdint>

extern int16_t (*BigShort)(int16_t);
extern int16_t (*LittleShort)(int16_t);
extern int32_t (*BigLong)(int32_t);
extern int32_t (*LittleLong)(int32_t);
extern float (*BigFloat)(float);
extern float (*LittleFloat)(float);

void ByteOrder_Init();

// Explicit little-endian reads and writes of file and wire bytes (no casts of buffers to structs).
inline uint16_t ReadU16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
inline int16_t ReadI16(const uint8_t *p)
{
    return int16_t(ReadU16(p));
}
inline uint32_t ReadU32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t ReadI32(const uint8_t *p)
{
    return int32_t(ReadU32(p));
}
float ReadF32(const uint8_t *p);
inline void WriteU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void WriteU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void WriteF32(uint8_t *p, float v);
