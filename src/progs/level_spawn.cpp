// The level change: spawn parameters saved, level memory discarded, map and
// program loaded, entities spawned and settled, sign-on data recorded.
#include "common/event_log.h"
#include "progs/level_spawn.h"

#include <cstdio>
#include <cstring>

#include "clients/server_static.h"
#include "common/checksum.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "common/info.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/entity_encoding.h"
#include "sys/clock.h"
#include "sys/error.h"
#include "sys/print.h"
#include "world/model.h"
#include "world/physics.h"
#include "world/world.h"

namespace
{

// Files up to this size are read into a buffer on the stack for their checksum.
constexpr int32_t CRC_BUFFER_SIZE = 1024;
constexpr double SETTLE_FRAME_TIME = 0.1;

void SV_ClearLevelRecord()
{
    std::memset(&sv, 0, sizeof(sv));
    SZ_Init(&sv.datagram, sv.datagram_store, MAX_DATAGRAM, true);
    // Everything in the level's reliable buffer goes to every client as one
    // message, so it holds no more than a reliable stream can drain.
    SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_store, MAX_RELIABLE_MESSAGE, false);
    SZ_Init(&sv.multicast, sv.multicast_store, MAX_DATAGRAM, false);
    SZ_Init(&sv.signon, sv.signon_buffers[0], MAX_DATAGRAM, false);
    sv.num_signon_buffers = 1;
}

void SV_BindClientEntities()
{
    sv.num_edicts = FIRST_FREE_EDICT;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        server_static.clients[i].edict = EDICT_NUM(i + 1);
        server_static.clients[i].old_frags = 0;
    }
}

void SV_LoadWorldModel()
{
    int length = std::snprintf(sv.model_name, sizeof(sv.model_name), "maps/%s.bsp", sv.name);
    if (length < 0 || length >= int(sizeof(sv.model_name)))
        SV_Error("SV_SpawnServer: level name %s is too long", sv.name);
    sv.world_model = Mod_LoadByName(sv.model_name, 1);
    // Precache index 1 is the world, so 255 submodels at most have an index.
    if (sv.world_model->num_submodels > MAX_MODELS - 1)
        SV_Error("%s has %i submodels, more than %i", sv.model_name, sv.world_model->num_submodels,
                 MAX_MODELS - 1);
}

void SV_PrecacheWorld()
{
    sv.sound_precache[0] = pr_strings;
    sv.model_precache[0] = pr_strings;
    sv.model_precache[1] = sv.model_name;
    sv.models[1] = sv.world_model;
    for (int i = 1; i < sv.world_model->num_submodels; i++) {
        sv.model_precache[i + 1] = sv_inline_model_names[i];
        sv.models[i + 1] = Mod_LoadByName(sv_inline_model_names[i], 0);
    }
}

void SV_SetUpWorldEntity()
{
    edict_t *world = EDICT_NUM(0);
    world->free = 0;
    ED_Int(world, FIELD_MODEL) = PR_StringNumber(sv.world_model->name);
    ED_Float(world, FIELD_MODEL_INDEX) = 1;
    ED_Float(world, FIELD_SOLID) = SOLID_BSP;
    ED_Float(world, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
}

void SV_SettleEntities()
{
    host_frame_time = SETTLE_FRAME_TIME;
    SV_PhysicsFrame();
    SV_PhysicsFrame();
}

} // namespace

int SV_ModelIndex(const char *name)
{
    if (!name || !name[0]) return 0;
    // Entry 0 is always the empty text; any later empty entry ends the list.
    for (int i = 1; i < MAX_MODELS && sv.model_precache[i] && sv.model_precache[i][0]; i++)
        if (std::strcmp(sv.model_precache[i], name) == 0) return i;
    SV_Error("SV_ModelIndex: model %s not precached", name);
}

uint16_t SV_FileCrc(const char *name)
{
    // A missing file has checksum 0, which is also what a client that sends
    // no checksum key reports.
    uint8_t buffer[CRC_BUFFER_SIZE];
    int32_t mark = Hunk_HighMark();
    const uint8_t *data = COM_LoadFileToBuffer(name, buffer, sizeof(buffer));
    uint16_t crc = data ? CRC16_Block(data, com_found_size) : 0;
    Hunk_FreeToHighMark(mark);
    return crc;
}

void SV_SaveSpawnparms()
{
    if (sv.state == ss_dead) return;
    server_static.server_flags = PR_FloatToInt(pr_globals[GLOBAL_SERVERFLAGS].f);
    for (client_record_t &client : server_static.clients) {
        if (client.state != CLIENT_SPAWNED) continue;
        client.state = CLIENT_CONNECTED;
        client.signon_progress_time = realtime; // the new level's sign-on starts now
        pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(client.edict);
        PR_ExecuteProgram(pr_globals[GLOBAL_SET_CHANGE_PARMS_FN].i);
        for (int j = 0; j < NUM_SPAWN_PARMS; j++)
            client.spawn_parms[j] = pr_globals[GLOBAL_SPAWN_PARM_1 + j].f;
    }
}

void SV_SpawnServer(const char *map_name)
{
    Con_DevPrint("SpawnServer: %s\n", map_name);
    SV_SaveSpawnparms();

    server_static.spawn_count++;
    sv.state = ss_dead;
    Mod_InvalidateAll();
    Hunk_FreeToLowMark(host_hunk_level);

    SV_ClearLevelRecord();
    std::snprintf(sv.name, sizeof(sv.name), "%s", map_name);

    PR_LoadProgs();
    ED_AllocTable();
    SV_BindClientEntities();
    sv.time = 1.0;

    SV_LoadWorldModel();
    SV_CalcPHS();
    SV_BuildAreaTree();
    SV_PrecacheWorld();

    sv.player_model_crc = SV_FileCrc("progs/player.mdl");
    sv.eyes_model_crc = SV_FileCrc("progs/eyes.mdl");

    sv.state = ss_loading;
    SV_SetUpWorldEntity();
    pr_globals[GLOBAL_MAP_NAME].i = PR_StringNumber(sv.name);
    pr_globals[GLOBAL_SERVERFLAGS].f = float(server_static.server_flags);

    SV_StartFrameCall();
    ed_after_spawn = SV_FlushSignon;
    ED_LoadFromFile(sv.world_model->entity_text ? sv.world_model->entity_text : "");
    SV_FindModelNumbers();

    sv.state = ss_active;
    SV_SettleEntities();
    SV_CopyMoveVars();

    SV_CreateBaseline();
    sv.signon_buffer_size[sv.num_signon_buffers - 1] = sv.signon.cursize;

    Info_SetValue(server_static.info, "map", sv.name, MAX_SERVERINFO_STRING);
    EventLog_LevelStart(sv.name);
    Con_DevPrint("Server spawned.\n");
}
