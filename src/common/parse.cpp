#include "common/parse.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

char parsed_token[MAX_TOKEN];

namespace
{

constexpr int VA_BUFFER = 1024;
char va_buffer[VA_BUFFER];

// Bytes of 128 or more read as negative and so count as blanks.
bool IsBlank(char c)
{
    return static_cast<signed char>(c) <= 32;
}

// Skips blanks and "//" comments; null at the end of the text.
const char *SkipBlanksAndComments(const char *text)
{
    for (;;) {
        while (*text && IsBlank(*text))
            text++;
        if (!*text) return nullptr;
        if (text[0] != '/' || text[1] != '/') return text;
        while (*text && *text != '\n')
            text++;
    }
}

// A token longer than MAX_TOKEN - 1 characters is cut: the rest of it is
// consumed but not stored, so it still counts as one token.
void StoreTokenChar(int *length, char c)
{
    if (*length < MAX_TOKEN - 1) parsed_token[(*length)++] = c;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// After an optional "-": the position of the number's first character and its sign.
const char *TakeSign(const char *text, bool *negative)
{
    *negative = text[0] == '-';
    return *negative ? text + 1 : text;
}

bool IsHexStart(const char *text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

} // namespace

const char *COM_ParseToken(const char *text)
{
    parsed_token[0] = 0;
    if (!text) return nullptr;
    text = SkipBlanksAndComments(text);
    if (!text) return nullptr;

    int length = 0;
    if (*text == '"') {
        text++;
        while (*text && *text != '"')
            StoreTokenChar(&length, *text++);
        if (*text == '"') text++; // the closing quote; at the end the next call gives null
    } else {
        while (*text && !IsBlank(*text))
            StoreTokenChar(&length, *text++);
    }
    parsed_token[length] = 0;
    return text;
}

// Digits accumulate in unsigned 32-bit arithmetic, so an overlong number wraps
// instead of overflowing. A quoted character gives its byte value (0 to 255).
int32_t COM_ParseInt(const char *text)
{
    if (!text) return 0;
    bool negative;
    text = TakeSign(text, &negative);
    uint32_t value = 0;
    if (IsHexStart(text)) {
        for (text += 2; HexDigit(*text) >= 0; text++)
            value = value * 16 + uint32_t(HexDigit(*text));
    } else if (*text == '\'') {
        value = static_cast<unsigned char>(text[1]);
    } else {
        for (; IsDecimalDigit(*text); text++)
            value = value * 10 + uint32_t(*text - '0');
    }
    return int32_t(negative ? 0u - value : value);
}

// The digits accumulate as one double; each digit after the last "." then
// scales the result by 0.1. Results beyond the float range become infinities.
float COM_ParseFloat(const char *text)
{
    if (!text) return 0.0f;
    bool negative;
    text = TakeSign(text, &negative);
    double value = 0;
    if (IsHexStart(text)) {
        for (text += 2; HexDigit(*text) >= 0; text++)
            value = value * 16 + HexDigit(*text);
    } else if (*text == '\'') {
        value = static_cast<unsigned char>(text[1]);
    } else {
        int digits = 0;
        int before_point = -1;
        for (; IsDecimalDigit(*text) || *text == '.'; text++) {
            if (*text == '.') {
                before_point = digits;
                continue;
            }
            value = value * 10 + (*text - '0');
            digits++;
        }
        if (before_point >= 0)
            for (int i = before_point; i < digits; i++)
                value *= 0.1;
    }
    if (negative) value = -value;
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return float(value);
}

const char *va(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(va_buffer, sizeof(va_buffer), format, args); // cut at 1023 characters
    va_end(args);
    return va_buffer;
}

// A base name longer than BASENAME_SIZE - 1 characters is cut to fit.
void COM_BaseName(const char *path, char *out)
{
    size_t length = std::strlen(path);
    const char *dot = length ? path + length - 1 : path;
    while (dot > path && *dot != '.')
        dot--;
    const char *start = dot;
    while (start > path && *start != '/')
        start--;
    if (*start == '/') start++;

    if (dot == path || dot <= start) {
        std::snprintf(out, BASENAME_SIZE, "?model?");
        return;
    }
    size_t name_length = size_t(dot - start);
    if (name_length > size_t(BASENAME_SIZE - 1)) name_length = BASENAME_SIZE - 1;
    std::memcpy(out, start, name_length);
    out[name_length] = 0;
}

const char *COM_ChatText(const char *text, int *length)
{
    int size = int(std::strlen(text));
    if (text[0] != '"') {
        *length = size;
        return text;
    }
    *length = size >= 2 ? size - 2 : 0;
    return text + 1;
}
