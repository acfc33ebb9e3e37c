// Hexadecimal text of binary blocks: two upper-case digits per byte, most
// significant first; decoding takes upper or lower case.
#pragma once

#include <cstdint>

// Writes 2 * length digits and a terminating zero: text holds 2 * length + 1.
void Verify_HexEncode(char *text, const uint8_t *bytes, int length);
// Decodes digit_count digits (pairs, first pair first) into digit_count / 2
// bytes. An odd count decodes nothing. Decoding stops at the first pair that
// holds a character other than a hexadecimal digit. Returns the bytes written.
int Verify_HexDecode(uint8_t *bytes, const char *text, int digit_count);
