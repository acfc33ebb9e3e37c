#include "common/info.h"

#include <cstdio>
#include <cstring>

#include "sys/print.h"

bool info_high_chars;

namespace
{

constexpr int VALUE_BUFFERS = 4;
constexpr int VALUE_BUFFER_SIZE = 512;
char value_buffers[VALUE_BUFFERS][VALUE_BUFFER_SIZE];
int value_buffer_index;

// One key/value pair of an info string. `start` is where the pair begins (its
// leading backslash, or the first character of a text that has none); `end` is
// the backslash that begins the next pair, or the terminating zero.
struct info_pair_t {
    size_t start;
    size_t key;
    size_t key_length;
    size_t value;
    size_t value_length;
    bool has_value; // false when the text ends right after the key
    size_t end;
};

// Reads the pair at `position`; false at the end of the text. Keys are compared
// where they stand and only values are copied (cut to fit their buffer), so no
// length of input can over-run a work buffer.
bool NextPair(const char *info, size_t position, info_pair_t *pair)
{
    const char *s = info + position;
    if (!*s) return false;
    pair->start = position;
    if (*s == '\\') s++;
    pair->key = size_t(s - info);
    while (*s && *s != '\\')
        s++;
    pair->key_length = size_t(s - info) - pair->key;
    pair->has_value = *s != 0;
    pair->value = pair->value_length = 0;
    if (pair->has_value) {
        s++;
        pair->value = size_t(s - info);
        while (*s && *s != '\\')
            s++;
        pair->value_length = size_t(s - info) - pair->value;
    }
    pair->end = size_t(s - info);
    return true;
}

bool KeyEquals(const char *info, const info_pair_t &pair, const char *key)
{
    return std::strlen(key) == pair.key_length &&
           std::memcmp(info + pair.key, key, pair.key_length) == 0;
}

char FirstKeyChar(const char *info, const info_pair_t &pair)
{
    return pair.key_length ? info[pair.key] : '\0';
}

void CutPair(char *info, const info_pair_t &pair)
{
    std::memmove(info + pair.start, info + pair.end, std::strlen(info + pair.end) + 1);
}

// The stored form of one character: without high characters each character
// keeps its low 7 bits and is dropped below 32; in every case a character of
// value 13 or less is dropped. A byte that the reduction would turn into a
// backslash or a double quote (0xDC, 0xA2) is dropped too: stored, it would
// split the pair or quote the text that the checks of the raw key and value
// have just refused. -1 when dropped.
int StoredChar(unsigned char c, bool high_chars)
{
    int stored = c;
    if (!high_chars) {
        stored &= 127;
        if (stored < 32) return -1;
        if (stored != c && (stored == '\\' || stored == '"')) return -1;
    }
    return stored > 13 ? stored : -1;
}

// The key or value as it will be stored, cut to fit out. Setting and removing
// then work on the stored form, so a key that the filter changes (a control
// character in front of "*", a dropped byte that makes it equal another key)
// cannot slip past the checks or leave two pairs with one key.
void FilterText(const char *text, char (&out)[MAX_INFO_KEY])
{
    size_t length = 0;
    for (const char *s = text; *s && length < MAX_INFO_KEY - 1; s++) {
        int c = StoredChar(static_cast<unsigned char>(*s), info_high_chars);
        if (c >= 0) out[length++] = char(c);
    }
    out[length] = 0;
}

} // namespace

const char *Info_ValueForKey(const char *info, const char *key)
{
    char *result = value_buffers[value_buffer_index];
    value_buffer_index = (value_buffer_index + 1) % VALUE_BUFFERS;
    result[0] = 0;

    info_pair_t pair;
    for (size_t at = 0; NextPair(info, at, &pair) && pair.has_value; at = pair.end) {
        if (!KeyEquals(info, pair, key)) continue;
        size_t length = pair.value_length;
        if (length > VALUE_BUFFER_SIZE - 1) length = VALUE_BUFFER_SIZE - 1;
        std::memcpy(result, info + pair.value, length);
        result[length] = 0;
        break;
    }
    return result;
}

void Info_RemoveKey(char *info, const char *key)
{
    if (std::strchr(key, '\\')) {
        Con_Print("Can't use a key with a \\\n");
        return;
    }
    info_pair_t pair;
    for (size_t at = 0; NextPair(info, at, &pair) && pair.has_value; at = pair.end) {
        if (KeyEquals(info, pair, key)) {
            CutPair(info, pair);
            return;
        }
    }
}

// Removing a pair in place and carrying on from where it stood is the same as
// starting over: no pair before it has the prefix.
void Info_RemoveKeysWithPrefix(char *info, char character)
{
    info_pair_t pair;
    size_t at = 0;
    while (NextPair(info, at, &pair) && pair.has_value) {
        if (FirstKeyChar(info, pair) == character) {
            CutPair(info, pair);
            at = pair.start;
        } else {
            at = pair.end;
        }
    }
}

void Info_SetStarValue(char *info, const char *key, const char *value, int limit)
{
    if (std::strchr(key, '\\') || std::strchr(value, '\\')) {
        Con_Print("Can't use keys or values with a \\\n");
        return;
    }
    if (std::strchr(key, '"') || std::strchr(value, '"')) {
        Con_Print("Can't use keys or values with a \"\n");
        return;
    }
    if (std::strlen(key) > MAX_INFO_KEY - 1 || std::strlen(value) > MAX_INFO_KEY - 1) {
        Con_Print("Keys and values must be < 64 characters.\n");
        return;
    }

    char stored_key[MAX_INFO_KEY], stored_value[MAX_INFO_KEY];
    FilterText(key, stored_key);
    FilterText(value, stored_value);
    key = stored_key;
    value = stored_value;

    const char *old_value = Info_ValueForKey(info, key);
    if (*old_value &&
        std::strlen(info) - std::strlen(old_value) + std::strlen(value) >= size_t(limit)) {
        Con_Print("Info string length exceeded\n");
        return;
    }
    Info_RemoveKey(info, key);
    if (!*value) return;

    char pair[2 * MAX_INFO_KEY + 2];
    std::snprintf(pair, sizeof(pair), "\\%s\\%s", key, value);
    if (std::strlen(info) + std::strlen(pair) >= size_t(limit)) {
        Con_Print("Info string length exceeded\n");
        return;
    }
    std::memcpy(info + std::strlen(info), pair, std::strlen(pair) + 1);
}

void Info_SetValue(char *info, const char *key, const char *value, int limit)
{
    char stored_key[MAX_INFO_KEY];
    FilterText(key, stored_key);
    if (key[0] == '*' || stored_key[0] == '*') {
        Con_Print("Can't set * keys\n");
        return;
    }
    Info_SetStarValue(info, key, value, limit);
}

void Info_ForEachPair(const char *info, info_visit_t visit, void *context)
{
    info_pair_t pair;
    for (size_t at = 0; NextPair(info, at, &pair); at = pair.end)
        visit(info + pair.key, int(pair.key_length), pair.has_value ? info + pair.value : nullptr,
              int(pair.value_length), context);
}

void Info_Print(const char *info)
{
    info_pair_t pair;
    for (size_t at = 0; NextPair(info, at, &pair); at = pair.end) {
        // A backslash that ends the text starts no pair.
        if (pair.key_length == 0 && !pair.has_value) return;
        Con_Print("%-20.*s", int(pair.key_length), info + pair.key);
        if (!pair.has_value) {
            Con_Print("MISSING VALUE\n");
            return;
        }
        Con_Print("%.*s\n", int(pair.value_length), info + pair.value);
    }
}
