// Info strings: backslash-separated key/value text (serverinfo, userinfo, localinfo).
#pragma once

constexpr int MAX_INFO_KEY = 64; // keys and values hold at most 63 characters
constexpr int MAX_SERVERINFO_STRING = 512;
constexpr int MAX_USERINFO_STRING = 196;
constexpr int MAX_LOCALINFO_STRING = 32768;

// Whether stored text keeps characters above 127 and below 32 (the server
// variable "sv_highchars" keeps it; false until it is registered).
extern bool info_high_chars;

const char *Info_ValueForKey(const char *info, const char *key);
void Info_RemoveKey(char *info, const char *key);
void Info_RemoveKeysWithPrefix(char *info, char character);
void Info_SetValue(char *info, const char *key, const char *value, int limit);
void Info_SetStarValue(char *info, const char *key, const char *value, int limit);
void Info_Print(const char *info);
// Calls visit for every pair in order, with the key and value where they stand
// (not zero-terminated); a key at the end of the text without a value has none (null).
using info_visit_t = void (*)(const char *key, int key_length, const char *value, int value_length,
                              void *context);
void Info_ForEachPair(const char *info, info_visit_t visit, void *context);
