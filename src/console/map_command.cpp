// The operator command "map": change the level.
#include <cstdio>
#include <cstring>

#include "clients/server_static.h"
#include "common/file_system.h"
#include "console/command_table.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "send/client_frame_messages.h"
#include "send/multicast.h"
#include "sys/print.h"

void SV_Map_f()
{
    if (Cmd_Argc() != 2) {
        Con_Print("map <levelname> : continue game on a new level\n");
        return;
    }
    // The level name and "maps/<name>.bsp" each have a 64-byte area in the
    // level record; a longer name is refused rather than cut, so that it never
    // names another level.
    const char *level = Cmd_Argv(1);
    if (std::strlen(level) > size_t(MAX_LEVEL_NAME)) {
        Con_Print("map: level name longer than %i characters\n", MAX_LEVEL_NAME);
        return;
    }
    // The spawn runs game code, so the name is kept apart from the command's arguments.
    char name[LEVEL_NAME_SIZE];
    std::snprintf(name, sizeof(name), "%s", level);
    char expanded[LEVEL_NAME_SIZE + 16];
    std::snprintf(expanded, sizeof(expanded), "maps/%s.bsp", name);
    FILE *file;
    if (COM_FindFile(expanded, &file) < 0) {
        Con_Print("Can't find %s\n", expanded);
        return;
    }
    std::fclose(file);

    SV_BroadcastCommand("changing\n");
    // What the old level queued for every client (the "changing" command
    // above all) leaves before the spawn clears the level's buffers.
    SV_SendMessagesToAll();
    SV_SpawnServer(name);
    SV_BroadcastCommand("reconnect\n");
}
