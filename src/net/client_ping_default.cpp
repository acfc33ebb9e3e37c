// The ping average that the status reply shows comes from the client life
// cycle. Until that module is linked into the server, every client counts as
// never acknowledged; its own definition replaces this one.
#include "clients/client_life.h"

__attribute__((weak)) int SV_ClientPing(const client_record_t *) { return 9999; }
