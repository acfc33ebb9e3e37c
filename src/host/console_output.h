// The console print path every module prints through.
#pragma once

#include <cstdint>

// Where console output goes: 0 = standard output and the text log; 1 = the
// current client as reliable printed text; 2 = the sender of the current
// datagram as out-of-band printed text.
enum redirect_mode_t { REDIRECT_NONE = 0, REDIRECT_CLIENT = 1, REDIRECT_PACKET = 2 };
extern int32_t redirect_mode;

void Con_Print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Con_DevPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
