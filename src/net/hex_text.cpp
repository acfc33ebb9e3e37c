/*
 * Turns binary blocks into hexadecimal text and back; the buffers belong to the caller and nothing
 * is kept between calls.
 */
#include "net/hex_text.h"

namespace
{

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

void Verify_HexEncode(char *text, const uint8_t *bytes, int length)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < length; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[length > 0 ? 2 * length : 0] = 0;
}

int Verify_HexDecode(uint8_t *bytes, const char *text, int digit_count)
{
    if (digit_count <= 0 || digit_count % 2) return 0;
    int written = 0;
    for (int i = 0; i < digit_count; i += 2) {
        int high = DigitValue(text[i]);
        // A bad first digit ends the loop without looking at the second. Earlier pairs stay
        // written: "4FZ1" stores 0x4F and returns 1.
        int low = high < 0 ? -1 : DigitValue(text[i + 1]);
        if (low < 0) break;
        bytes[written++] = uint8_t(high << 4 | low);
    }
    return written;
}
