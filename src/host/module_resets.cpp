#include "host/module_resets.h"

#include "clients/client_life.h"
#include "clients/redirect.h"
#include "common/event_log.h"
#include "common/file_system.h"
#include "common/info.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "console/flood_settings.h"
#include "console/text_log.h"
#include "host/host.h"
#include "host/service_notify.h"
#include "net/challenges.h"
#include "net/ip_filter.h"
#include "net/master_servers.h"
#include "net/net_packet.h"
#include "net/request_budgets.h"
#include "net/udp_transport.h"
#include "net/verification.h"
#include "progs/progs.h"
#include "sys/parameters.h"
#include "sys/print.h"
#include "sys/sys.h"
#include "world/model.h"
#include "world/physics.h"
#include "world/player_move.h"

namespace
{

// No redirection, the default print output.
void ResetRedirection()
{
    SV_RedirectBegin(REDIRECT_NONE);
}

void ResetStartUp()
{
    host_initialized = false;
}

void ResetInfoStrings()
{
    info_high_chars = false;
}

} // namespace

// The command line is not in the table: it is what a test starts with (the
// memory size, switches), set before the start-up it feeds.
const module_reset_t sv_module_resets[] = {
    {"logs", SV_CloseLogFiles},
    {"event log", EventLog_Reset},           // its budget and clock
    {"file system", COM_ShutdownFileSystem}, // closes the archives held in the memory block
    {"models", Mod_Reset},
    {"console variables", Cvar_Reset}, // their texts live in the zone about to be laid anew
    {"commands", Cmd_Reset},
    {"start-up", ResetStartUp},
    {"program strings", PR_ResetStrings},
    {"interpreter", PR_ResetInterpreter},
    {"field cache", ED_ClearFieldCache},
    {"physics", SV_ResetPhysics},
    {"player movement", PM_ResetState},
    {"client life", SV_ResetClientLife},
    {"flood settings", SV_ResetFloodSettings},
    {"network", NET_Shutdown},
    {"receive buffer", NET_DetachPacketStorage},
    {"address filters", SV_ClearFilters},
    {"masters", SV_ClearMasters},
    {"request budgets", SV_ResetBudgets},
    {"challenge key", SV_ResetChallengeKey},
    {"verification", Verify_Reset},
    {"frame loop", SV_ResetFrameState},
    {"service notices", SV_ResetServiceNotify},
    {"system", Sys_Reset}, // console input, clock, standard output
    {"redirection", ResetRedirection},
    {"print output", Sys_ResetPrint},
    {"info strings", ResetInfoStrings},
    {"exit steps", SV_RegisterShutdownHooks},
};

const int sv_module_reset_count = int(sizeof(sv_module_resets) / sizeof(sv_module_resets[0]));

void SV_ResetModules()
{
    for (const module_reset_t &row : sv_module_resets)
        row.reset();
}
