// The level change: precache lists, submodels, visibility tables, baselines,
// sign-on buffers, spawn parameters and the serverinfo.
#include <cstring>
#include <filesystem>

#include "common/byte_order.h"
#include "common/checksum.h"
#include "common/info.h"
#include "console/cvar.h"
#include "clients/server_static.h"
#include "support/level_fixture.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"
#include "world/model.h"

namespace
{

constexpr int BASELINE_SIZE = 16; // code, short number, four bytes, three coordinates and angles

// The sealed rooms with four brush walls (submodels *1..*4) and a box item.
LevelDescription StartLevel()
{
    LevelBuilder b;
    b.desc = SealedRooms();
    for (int i = 0; i < 4; i++) {
        int x = -700 + 100 * i;
        b.Brush({{"classname", "func_wall"}},
                {Level_MakeBox(CONTENTS_SOLID, {x, -8, 0}, {x + 16, 8, 64})});
    }
    b.Entity({{"classname", "item_box"}, {"origin", "100 20 30"}, {"angle", "90"}});
    b.Entity({{"classname", "no_such_class"}, {"origin", "0 0 0"}});
    return b.Build();
}

struct baseline_t {
    int number, model_index, frame, colormap, skin;
    float origin[3], angles[3];
};

// Every baseline in the sign-on buffers, in order.
std::vector<baseline_t> ReadBaselines()
{
    std::vector<baseline_t> out;
    for (int b = 0; b < sv.num_signon_buffers; b++) {
        const uint8_t *p = sv.signon_buffers[b];
        const uint8_t *end = p + sv.signon_buffer_size[b];
        while (p + BASELINE_SIZE <= end && p[0] == server_baseline) {
            baseline_t base{};
            base.number = int16_t(ReadU16(p + 1));
            base.model_index = p[3];
            base.frame = p[4];
            base.colormap = p[5];
            base.skin = p[6];
            for (int k = 0; k < 3; k++) {
                base.origin[k] = int16_t(ReadU16(p + 7 + 3 * k)) / 8.0f;
                base.angles[k] = p[9 + 3 * k] * 360.0f / 256;
            }
            out.push_back(base);
            p += BASELINE_SIZE;
        }
        EXPECT_EQ(p, end) << "buffer " << b << " holds more than baselines";
    }
    return out;
}

TEST_F(SpawnTest, PrecacheListsNameTheWorldAndItsSubmodels)
{
    WriteMap("start", StartLevel());
    WriteProgram();
    std::string out = Spawn("start");

    EXPECT_EQ(sv.state, ss_active);
    EXPECT_STREQ(sv.name, "start");
    EXPECT_STREQ(sv.model_name, "maps/start.bsp");
    EXPECT_STREQ(sv.model_precache[0], "");
    EXPECT_STREQ(sv.sound_precache[0], "");
    EXPECT_STREQ(sv.model_precache[1], "maps/start.bsp");
    EXPECT_EQ(sv.models[1], sv.world_model);
    ASSERT_EQ(sv.world_model->num_submodels, 5);
    for (int i = 1; i <= 4; i++) {
        EXPECT_STREQ(sv.model_precache[i + 1], ("*" + std::to_string(i)).c_str());
        ASSERT_NE(sv.models[i + 1], nullptr);
        EXPECT_STREQ(sv.models[i + 1]->name, ("*" + std::to_string(i)).c_str());
    }
    // The world's precache of the player model comes after the submodels.
    EXPECT_STREQ(sv.model_precache[6], "progs/player.mdl");
    EXPECT_EQ(sv.models[6], nullptr);

    edict_t *world = EDICT_NUM(0);
    EXPECT_EQ(world->free, 0);
    EXPECT_STREQ(PR_StringAt(ED_Int(world, FIELD_MODEL)), "maps/start.bsp");
    EXPECT_EQ(ED_Float(world, FIELD_MODEL_INDEX), 1);
    EXPECT_EQ(ED_Float(world, FIELD_SOLID), SOLID_BSP);
    EXPECT_EQ(ED_Float(world, FIELD_MOVE_TYPE), MOVETYPE_PUSH);
    EXPECT_STREQ(PR_StringAt(pr_globals[GLOBAL_MAP_NAME].i), "start");

    EXPECT_EQ(server_static.spawn_count, 1);
    EXPECT_EQ(sv.time, 1.0);
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "map"), "start");
    for (int i = 0; i < MAX_CLIENTS; i++)
        EXPECT_EQ(server_static.clients[i].edict, EDICT_NUM(i + 1));
    EXPECT_NE(out.find("Building PHS...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Average leafs visible / hearable / total: "), std::string::npos) << out;
}

TEST_F(SpawnTest, BaselinesForPlayersAndModelledEntitiesOnly)
{
    WriteMap("start", StartLevel());
    WriteProgram();
    Spawn("start");

    std::vector<baseline_t> bases = ReadBaselines();
    // The world, 32 player slots without models, four walls and the box; the
    // player start (entity 33) has no model and the entity without a spawn
    // function was freed.
    ASSERT_EQ(bases.size(), 1u + 32 + 4 + 1);
    EXPECT_EQ(bases[0].number, 0);
    EXPECT_EQ(bases[0].model_index, 1);
    for (int i = 1; i <= 32; i++) {
        EXPECT_EQ(bases[i].number, i);
        EXPECT_EQ(bases[i].colormap, i);
        EXPECT_EQ(bases[i].model_index, 6); // progs/player.mdl
    }
    // Walls: the index of their model text *1..*4.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(bases[33 + i].number, 34 + i);
        EXPECT_EQ(bases[33 + i].model_index, 2 + i);
        EXPECT_EQ(bases[33 + i].colormap, 0);
    }
    // The box has a model index but no model text: its baseline names no model.
    const baseline_t &box = bases[37];
    EXPECT_EQ(box.number, 38);
    EXPECT_EQ(box.model_index, 0);
    EXPECT_EQ(box.frame, 2); // 2.75 truncated
    EXPECT_EQ(box.skin, 1);
    EXPECT_EQ(box.origin[0], 100);
    EXPECT_EQ(box.origin[1], 20);
    EXPECT_EQ(box.origin[2], 30);
    EXPECT_EQ(box.angles[1], 90);
    // The entity record keeps the same baseline.
    EXPECT_EQ(EDICT_NUM(38)->baseline.frame, 2);
    EXPECT_EQ(EDICT_NUM(35)->baseline.model_index, 3);
}

TEST_F(SpawnTest, SecondSpawnSavesSpawnParametersAndServerFlags)
{
    WriteMap("start", StartLevel());
    WriteProgram();
    // Before the first level there is nothing to save: the slot keeps its values.
    client_record_t &early = Client(3, CLIENT_SPAWNED);
    early.spawn_parms[0] = 42;
    Spawn("start");
    EXPECT_EQ(server_static.spawn_count, 1);
    EXPECT_EQ(early.spawn_parms[0], 42);
    EXPECT_EQ(early.state, CLIENT_SPAWNED);

    client_record_t &connected = Client(4, CLIENT_CONNECTED);
    connected.spawn_parms[0] = 5;
    pr_globals[GLOBAL_SERVERFLAGS].f = 3.9f;
    Spawn("start");
    EXPECT_EQ(server_static.spawn_count, 2);
    EXPECT_EQ(early.state, CLIENT_CONNECTED);
    EXPECT_EQ(early.spawn_parms[0], 7);
    EXPECT_EQ(early.spawn_parms[15], 16);
    EXPECT_EQ(connected.spawn_parms[0], 5); // only spawned clients are asked
    EXPECT_EQ(server_static.server_flags, 3);
    EXPECT_EQ(pr_globals[GLOBAL_SERVERFLAGS].f, 3);
}

TEST_F(SpawnTest, SignonBuffersFillInTurn)
{
    LevelBuilder b;
    b.desc = SealedRooms();
    for (int i = 0; i < 100; i++)
        b.Entity({{"classname", "item_box"}, {"origin", "-400 0 24"}});
    WriteMap("crowd", b.Build());
    WriteProgram();
    Spawn("crowd");

    // 133 baselines of 16 bytes: the first buffer closes once 938 bytes are used.
    ASSERT_EQ(sv.num_signon_buffers, 3);
    EXPECT_EQ(sv.signon_buffer_size[0], 944);
    EXPECT_EQ(sv.signon_buffer_size[1], 944);
    EXPECT_EQ(sv.signon_buffer_size[2], (1 + 32 + 100) * BASELINE_SIZE - 2 * 944);
    EXPECT_EQ(ReadBaselines().size(), 133u);
}

TEST_F(SpawnTest, SignonBufferClosesAfterASpawnFunctionFillsIt)
{
    LevelBuilder b;
    b.desc = SealedRooms();
    for (int i = 0; i < 4; i++)
        b.Entity({{"classname", "static_thing"}, {"origin", "-400 0 24"}});
    WriteMap("statics", b.Build());
    WriteProgram();
    Spawn("statics");

    // After the third write (1200 bytes) the buffer closes, so the fourth
    // does not over-run it; the baselines follow the fourth in buffer 1.
    ASSERT_EQ(sv.num_signon_buffers, 2);
    EXPECT_EQ(sv.signon_buffer_size[0], 3 * SIGNON_WRITE_SIZE);
    EXPECT_EQ(sv.signon_buffer_size[1], SIGNON_WRITE_SIZE + 33 * BASELINE_SIZE);
    EXPECT_EQ(sv.signon_buffers[1][SIGNON_WRITE_SIZE], server_baseline);
}

TEST_F(SpawnTest, SignonDataBeyondSevenBuffersStopsTheServer)
{
    LevelBuilder b;
    b.desc = SealedRooms();
    for (int i = 0; i < 420; i++)
        b.Entity({{"classname", "item_box"}, {"origin", "-400 0 24"}});
    WriteMap("crowd", b.Build());
    WriteProgram();
    EXPECT_SERVER_ERROR(SV_SpawnServer("crowd"), "sv.num_signon_buffers == MAX_SIGNON_BUFFERS-1");
}

TEST_F(SpawnTest, ModelIndexLooksUpThePrecacheList)
{
    WriteMap("start", StartLevel());
    WriteProgram();
    Spawn("start");
    EXPECT_EQ(SV_ModelIndex(""), 0);
    EXPECT_EQ(SV_ModelIndex(nullptr), 0);
    EXPECT_EQ(SV_ModelIndex("maps/start.bsp"), 1);
    EXPECT_EQ(SV_ModelIndex("*3"), 4);
    EXPECT_SERVER_ERROR(SV_ModelIndex("progs/eyes.mdl"),
                        "SV_ModelIndex: model progs/eyes.mdl not precached");
}

TEST_F(SpawnTest, ModelChecksumsComeFromTheGameFiles)
{
    WriteMap("start", StartLevel());
    WriteProgram();
    std::vector<uint8_t> small(100, 7), large(5000);
    for (size_t i = 0; i < large.size(); i++)
        large[i] = uint8_t(i * 31);
    WriteGameFile("progs/player.mdl", small);
    WriteGameFile("progs/eyes.mdl", large);
    Spawn("start");
    EXPECT_EQ(sv.player_model_crc, CRC16_Block(small.data(), int32_t(small.size())));
    EXPECT_EQ(sv.eyes_model_crc, CRC16_Block(large.data(), int32_t(large.size())));
    EXPECT_EQ(SV_FileCrc("progs/missing.mdl"), 0);
}

TEST_F(SpawnTest, MissingMapOrProgramStopsTheServer)
{
    WriteProgram();
    EXPECT_SERVER_ERROR(SV_SpawnServer("nowhere"), "Mod_NumForName: maps/nowhere.bsp not found");
    WriteMap("start", StartLevel());
    std::filesystem::remove(base_dir + "/mp/progs.dat");
    EXPECT_SERVER_ERROR(SV_SpawnServer("start"), "PR_LoadProgs: couldn't load progs.dat");
}

// Four leafs in a row, each seeing its neighbours: the audible set of a leaf
// is everything its neighbours see.
TEST_F(SpawnTest, AudibilityIsWhatTheVisibleLeafsSee)
{
    static uint8_t rows[] = {0x03, 0x07, 0x0E, 0x0C};
    static bsp_leaf_t leafs[5];
    for (int i = 1; i <= 4; i++)
        leafs[i].compressed_vis = &rows[i - 1];
    static model_t world;
    world = model_t{};
    world.vis_leaf_count = 4;
    world.num_leafs = 5;
    world.leafs = leafs;
    world.visdata = rows;
    world.vis_size = sizeof(rows);
    sv.world_model = &world;

    std::string out = CaptureOutput([] { SV_CalcPHS(); });
    ASSERT_EQ(sv.vis_row_bytes, 4);
    // The tables have a row for leafs 0 .. 3; leaf 0 sees everything.
    const uint8_t expected_pvs[] = {0x0F, 0x03, 0x07, 0x0E};
    const uint8_t expected_phs[] = {0x0F, 0x07, 0x0F, 0x0F};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(sv.pvs[i * 4] & 0x0F, expected_pvs[i]) << "leaf " << i;
        EXPECT_EQ(sv.phs[i * 4] & 0x0F, expected_phs[i]) << "leaf " << i;
        EXPECT_EQ(sv.pvs[i * 4 + 1], 0);
    }
    // Visible 2 + 3 + 3 = 8 and audible 3 + 4 + 4 = 11 over leafs 1..3 of four rows.
    EXPECT_EQ(out, "Building PHS...\nAverage leafs visible / hearable / total: 2 / 2 / 4\n");
}

TEST_F(SpawnTest, ServerinfoChangesReachClientsOnlyWhileALevelRuns)
{
    Cvar_Set("hostname", "before");
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "hostname"), "before");
    WriteMap("start", StartLevel());
    WriteProgram();
    Spawn("start");
    Cvar_Set("hostname", "arena");
    Cvar_Set("sv_phs", "0"); // not an info variable
    const uint8_t expected[] = "\x34hostname\0arena";
    ASSERT_EQ(sv.reliable_datagram.cursize, int(sizeof(expected)));
    EXPECT_EQ(std::memcmp(sv.reliable_datagram.data, expected, sizeof(expected)), 0);
}

} // namespace
