#include "net/verification.h"

// Where verified clients are offered is a setting of the installation, given
// to the build as KORVATH_CLIENT_DOWNLOAD_URL.
#ifndef KORVATH_CLIENT_DOWNLOAD_URL
#define KORVATH_CLIENT_DOWNLOAD_URL "https://korvath.example/clients/"
#endif

cvar_t vlr_reject = CVAR("vlr_reject",
                         "You can download verified VLR Beta3 clients at " KORVATH_CLIENT_DOWNLOAD_URL,
                         0, 0);

void Verify_Init() { Cvar_RegisterVariable(&vlr_reject); }
