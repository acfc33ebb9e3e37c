// Token parsing, number parsing, va() and base names.
#pragma once

#include <cstdint>

constexpr int MAX_TOKEN = 1024;
extern char parsed_token[MAX_TOKEN];

// Reads one token into parsed_token; the position after it, or null at the end.
const char *COM_ParseToken(const char *text);
int32_t COM_ParseInt(const char *text);
float COM_ParseFloat(const char *text);

// Formats into one static 1024-byte buffer (cut to fit); each call overwrites the last result.
const char *va(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The text between the last "/" and the last "." of path, into out (32 bytes), or "?model?".
constexpr int BASENAME_SIZE = 32;
void COM_BaseName(const char *path, char *out);

// Chat text as typed after "say": a text that begins with a double quote
// loses that character and its last one (a lone quote leaves nothing). The
// text kept starts at the result and is *length characters long.
const char *COM_ChatText(const char *text, int *length);
