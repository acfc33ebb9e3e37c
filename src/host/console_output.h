// The console print path every module prints through.
#pragma once

#include <cstdint>

void Con_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Con_DevPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Output redirection: while a mode is set, printed text is collected and sent
// to a remote requester instead of reaching standard output.
enum redirect_mode_t {
    REDIRECT_NONE = 0,
    REDIRECT_CLIENT = 1, // the current client, as reliable printed text
    REDIRECT_PACKET = 2, // the sender of the current datagram, out of band
};
constexpr int REDIRECT_BUFFER_SIZE = 8000;

extern int redirect_mode;

void SV_RedirectBegin(int mode);
void SV_RedirectEnd();
void SV_RedirectFlush();
