// The token and number parsers over any text (console lines, entity text,
// out-of-band requests). Each token must be shorter than MAX_TOKEN, each call
// must move forward inside the text, and the number parsers must accept every
// token and the raw text.
#include <cstring>
#include <string>

#include "common/parse.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        started = true;
    }
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *begin = text.c_str();
    const char *end = begin + strlen(begin);

    COM_ParseInt(begin);
    COM_ParseFloat(begin);
    char base[BASENAME_SIZE + 8];
    memset(base, 0x55, sizeof(base));
    COM_BaseName(begin, base);
    FUZZ_CHECK(strlen(base) < BASENAME_SIZE);
    FUZZ_CHECK(static_cast<unsigned char>(base[BASENAME_SIZE]) == 0x55);

    const char *at = begin;
    while (at) {
        const char *next = COM_ParseToken(at);
        FUZZ_CHECK(strlen(parsed_token) < size_t(MAX_TOKEN));
        if (!next) break;
        FUZZ_CHECK(next > at && next <= end);
        COM_ParseInt(parsed_token);
        COM_ParseFloat(parsed_token);
        at = next;
    }
    return 0;
}
