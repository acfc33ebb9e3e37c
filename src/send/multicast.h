// Multicast by visibility or audibility, sounds, and prints to clients.
#pragma once

#include "common/vector_math.h"

struct client_record_t;
struct edict_t;

enum multicast_t {
    MULTICAST_ALL = 0,
    MULTICAST_PHS = 1,
    MULTICAST_PVS = 2,
    MULTICAST_ALL_R = 3,
    MULTICAST_PHS_R = 4,
    MULTICAST_PVS_R = 5,
};

constexpr int SOUND_HAS_ATTENUATION = 1 << 14;
constexpr int SOUND_HAS_VOLUME = 1 << 15;
constexpr int DEFAULT_SOUND_VOLUME = 255;
constexpr float DEFAULT_SOUND_ATTENUATION = 1.0f;

// Print levels of the server's own notices and of chat.
constexpr int PRINT_HIGH = 2;
constexpr int PRINT_CHAT = 3;

// Delivers sv.multicast to the clients that `to` selects from origin, then clears it.
void SV_Multicast(const vec3 &origin, int to);
void SV_StartSound(edict_t *entity, int channel, const char *sample, int volume, float attenuation);
void SV_ClientPrint(client_record_t *client, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void SV_BroadcastPrint(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void SV_BroadcastCommand(const char *format, ...) __attribute__((format(printf, 1, 2)));
// SV_BroadcastPrint for a text that one client's command causes: a receiver
// whose reliable stream could take it only with a fifth back buffer misses it
// (rather than being dropped as overflowed), and the console says how many did.
void SV_BroadcastClientText(const char *sender_name, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The console line for a client's text that `missed` receivers did not get.
void SV_WarnMissedLine(const char *sender_name, int missed);
