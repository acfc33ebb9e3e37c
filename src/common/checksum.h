// Checksums: CRC-16/CCITT-FALSE, the folded MD4 block digest and the movement check byte.
#pragma once

#include <cstdint>

// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection, no final XOR.
void CRC16_Start(uint16_t *state);
void CRC16_Add(uint16_t *state, uint8_t byte);
uint16_t CRC16_Result(uint16_t state);
uint16_t CRC16_Block(const uint8_t *bytes, int32_t length);

// The MD4 digest of RFC 1320.
constexpr int MD4_DIGEST_SIZE = 16;
void COM_MD4Digest(const uint8_t *bytes, int32_t length, uint8_t digest[MD4_DIGEST_SIZE]);
// The MD4 digest read as four little-endian words, XORed together.
uint32_t COM_BlockDigest32(const uint8_t *bytes, int32_t length);

// The check byte of a client movement message: bytes are the message after the
// check byte, sequence the incoming sequence number of the packet that carried it.
constexpr int MOVE_CHECK_TABLE_SIZE = 1024;
extern const uint8_t move_check_table[MOVE_CHECK_TABLE_SIZE];
uint8_t COM_MoveCheckByte(const uint8_t *bytes, int32_t length, int32_t sequence);
