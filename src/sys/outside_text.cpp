/*
 * Turns control bytes into visible escapes in one pass that stops at the first byte whose output
 * no longer fits. COM_OutsideText runs it over static areas taken in turn, so a result holds until
 * the fourth call after it.
 */
#include "sys/outside_text.h"

namespace
{

constexpr int OUTSIDE_AREAS = 4;
// Room for the longest line a datagram holds (2047 characters), every byte escaped.
constexpr size_t OUTSIDE_AREA_SIZE = 4 * 2048;
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

char outside_areas[OUTSIDE_AREAS][OUTSIDE_AREA_SIZE];
int next_area;

} // namespace

bool COM_ShowsAsIs(unsigned char byte, bool keep_line_ends)
{
    if (keep_line_ends && (byte == '\n' || byte == '\t')) return true;
    return !(byte < 32 || byte == 127 || (byte >= 128 && byte < 160));
}

size_t COM_EscapeText(char *out, size_t size, const char *text, bool keep_line_ends)
{
    // With no room even for the zero, out is left untouched.
    if (size == 0) return 0;
    size_t length = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (COM_ShowsAsIs(*p, keep_line_ends)) {
            // One place stays free for the closing zero.
            if (length + 1 >= size) break;
            out[length++] = char(*p);
            continue;
        }
        // An escape is never cut in half.
        if (length + 4 >= size) break;
        out[length++] = '\\';
        out[length++] = 'x';
        // High half first: byte 27 splits into 1 and 11, shown as \x1B.
        out[length++] = HEX_DIGITS[*p >> 4];
        out[length++] = HEX_DIGITS[*p & 15];
    }
    out[length] = 0;
    return length;
}

const char *COM_OutsideText(const char *text)
{
    char *area = outside_areas[next_area];
    next_area = (next_area + 1) % OUTSIDE_AREAS;
    COM_EscapeText(area, OUTSIDE_AREA_SIZE, text, false);
    return area;
}
