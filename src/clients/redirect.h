// The console's redirection to a remote requester while one is being served:
// the print output is replaced for as long as it lasts.
#pragma once

#include <cstdint>

enum redirect_mode_t : int32_t {
    REDIRECT_NONE = 0,
    REDIRECT_CLIENT = 1, // to sv_client, as reliable printed text
    REDIRECT_PACKET = 2, // to net_packet_from, as out-of-band printed text
};

constexpr int REDIRECT_BUFFER_SIZE = 8000; // holds at most 7999 characters

extern int32_t redirect_mode;

// Sets the mode and empties the buffer (text collected and not flushed is dropped).
void SV_RedirectBegin(int32_t mode);
// Flushes, then ends the redirection.
void SV_RedirectEnd();
// Sends the collected text to the requester and empties the buffer.
void SV_RedirectFlush();
