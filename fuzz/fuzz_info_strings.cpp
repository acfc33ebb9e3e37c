// Info strings as clients and operators write them. The input is cut at zero
// bytes into pieces: the first byte picks the buffer (serverinfo, 512 bytes, or
// userinfo, 196), the first piece is the starting text, and each later group of
// an opcode piece and its key and value pieces is one operation. The buffers
// are heap blocks of exactly their size, so any over-run is caught, and the
// text must always stay shorter than its limit.
#include <cstring>
#include <memory>
#include <string>

#include "common/info.h"
#include "console/cvar.h"
#include "fuzz_support.h"
#include "console/server_variables.h"

namespace
{

constexpr int OPERATION_LIMIT = 64;

void CheckValue(const char *value)
{
    FUZZ_CHECK(strlen(value) < 512);
}

size_t CountOf(const char *text, char c)
{
    size_t n = 0;
    for (; *text; text++)
        n += *text == c;
    return n;
}

// Keys beginning with "*", walking the pairs as the info readers do.
size_t StarKeys(const char *info)
{
    size_t n = 0;
    const char *s = info;
    if (*s == '\\') s++;
    while (*s) {
        n += *s == '*';
        while (*s && *s != '\\')
            s++; // the key
        if (!*s) break;
        s++;
        while (*s && *s != '\\')
            s++; // the value
        if (*s) s++;
    }
    return n;
}

// Every key has a value: the pairs are where the server's own writes put them.
bool WellFormed(const char *info, size_t backslashes)
{
    return !info[0] || (info[0] == '\\' && backslashes % 2 == 0);
}

// Setting one key adds at most its own pair: no separator or quote can come
// out of the key or value, and Info_SetValue adds no star key to a text whose
// pairs are whole.
void CheckSet(const char *info, size_t backslashes_before, size_t quotes_before, bool star_allowed,
              size_t star_keys_before, bool well_formed_before)
{
    FUZZ_CHECK(CountOf(info, '\\') <= backslashes_before + 2);
    FUZZ_CHECK(CountOf(info, '"') <= quotes_before);
    if (!star_allowed && well_formed_before) FUZZ_CHECK(StarKeys(info) <= star_keys_before);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        Fuzz_StartCore();
        Cvar_RegisterVariable(&sv_highchars);
        started = true;
    }
    FuzzInput in(data, size);
    uint8_t flags = in.Byte();
    int limit = flags & 1 ? MAX_USERINFO_STRING : MAX_SERVERINFO_STRING;
    Cvar_Set("sv_highchars", flags & 2 ? "1" : "0");

    std::unique_ptr<char[]> info(new char[size_t(limit)]);
    std::string start = in.Piece(0);
    size_t length = start.size() < size_t(limit) - 1 ? start.size() : size_t(limit) - 1;
    memcpy(info.get(), start.data(), length);
    info[length] = 0;

    for (int i = 0; i < OPERATION_LIMIT && !in.Empty(); i++) {
        std::string op = in.Piece(0);
        std::string key = in.Piece(0);
        std::string value = in.Piece(0);
        size_t backslashes = CountOf(info.get(), '\\'), quotes = CountOf(info.get(), '"');
        size_t star_keys = StarKeys(info.get());
        bool well_formed = WellFormed(info.get(), backslashes);
        switch (op.empty() ? 0 : uint8_t(op[0]) % 6) {
        case 0:
            Info_SetValue(info.get(), key.c_str(), value.c_str(), limit);
            CheckSet(info.get(), backslashes, quotes, false, star_keys, well_formed);
            break;
        case 1:
            Info_SetStarValue(info.get(), key.c_str(), value.c_str(), limit);
            CheckSet(info.get(), backslashes, quotes, true, star_keys, well_formed);
            break;
        case 2:
            Info_RemoveKey(info.get(), key.c_str());
            break;
        case 3:
            Info_RemoveKeysWithPrefix(info.get(), key.empty() ? '*' : key[0]);
            break;
        case 4:
            Info_Print(info.get());
            break;
        default:
            CheckValue(Info_ValueForKey(info.get(), key.c_str()));
            break;
        }
        FUZZ_CHECK(strlen(info.get()) < size_t(limit));
        CheckValue(Info_ValueForKey(info.get(), key.c_str()));
    }
    return 0;
}
