/*
 * Builds a throwaway game directory and brings the core modules up on it, so that a test can run a
 * real level change. SetUp resets memory and server state, installs the two builtins and opens the
 * file system on the new directory. A test then writes a map and a program, calls Spawn, and binds
 * client slots to the entities that exist afterwards. TearDown closes the files before deleting
 * them.
 */
#include "support/level_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clients/server_static.h"
#include "common/args.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "common/wire.h"
#include "console/server_variables.h"
#include "program_assembler.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "sys/parameters.h"
#include "world/model.h"
#include "world/physics.h"

namespace fs = std::filesystem;

// The builtin numbers 20 and 21 must match the pr_builtins entries that SetUp fills.
const char *spawn_test_program = R"(
builtin precache_model 20 (string)
builtin write_signon 21 ()

set set_change_parms_fn = SetChangeParms
set start_frame_fn = StartFrame

function main()
    DONE
end
function StartFrame()
    DONE
end
function worldspawn()
    call precache_model, "progs/player.mdl"
    DONE
end
function info_player_start()
    DONE
end
; A brush entity: its model was set from the map, its index is 2 (the first submodel).
function func_wall()
    local pointer p
    ADDRESS self, model_index, p
    STOREP_F 2, p
    DONE
end
; Sign-on data written while spawning, as static entities are.
function static_thing()
    call write_signon
    DONE
end
; A point entity with a model index given in code, frame 2.75 and skin 1.
function item_box()
    local pointer p
    ADDRESS self, model_index, p
    STOREP_F 1, p
    ADDRESS self, frame, p
    STOREP_F 2.75, p
    ADDRESS self, skin, p
    STOREP_F 1, p
    DONE
end
function SetChangeParms()
    STORE_F 7, spawn_parm_1
    STORE_F 16, spawn_parm_16
    DONE
end
)";

namespace
{

// Adds the text to the level's model list, as the game's precache does.
void TestPrecacheModel()
{
    // The list keeps this pointer rather than a copy, so an entry is good only as long as the
    // program's string. The search starts at 1, leaving entry 0 unused; a name already present
    // adds nothing, and a full list drops the new one silently.
    const char *name = PR_StringAt(pr_globals[OFS_PARM0].i);
    for (int i = 1; i < MAX_MODELS; i++) {
        if (sv.model_precache[i] && std::strcmp(sv.model_precache[i], name) == 0) return;
        if (!sv.model_precache[i]) {
            sv.model_precache[i] = name;
            return;
        }
    }
}

// Appends SIGNON_WRITE_SIZE bytes to the current sign-on buffer.
void TestWriteSignon()
{
    for (int i = 0; i < SIGNON_WRITE_SIZE; i++)
        MSG_WriteByte(&sv.signon, 1);
}

} // namespace

void SpawnTest::SetUp()
{
    // Comes first, because it resets the modules and the memory that the later steps build on.
    Test_StartCore(16 << 20);
    std::memset(&server_static, 0, sizeof(server_static));
    sv = level_state_t{};
    Mod_Init();
    // Builtins left by an earlier test are cleared, so only the two below can be called.
    for (auto &b : pr_builtins)
        b = nullptr;
    pr_builtins[20] = TestPrecacheModel;
    pr_builtins[21] = TestWriteSignon;

    base_dir = MakeTempBase();
    host_parameters.base_directory = nullptr;
    // Static, and pointing into the member base_dir, so the argument pointers outlive this call;
    // TearDown replaces them with an empty list.
    static const char *args[3];
    args[0] = "korvath-server";
    args[1] = "-basedir";
    args[2] = base_dir.c_str();
    COM_InitArgs(3, args);
    CaptureOutput([] {
        COM_InitFileSystem();
        SV_RegisterServerVariables();
    });
    // As start-up fills them.
    for (int i = 0; i < 256; i++)
        snprintf(sv_inline_model_names[i], sizeof(sv_inline_model_names[i]), "*%i", i);
    // The mark is taken last, so it lies above everything allocated during set-up.
    Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    host_hunk_level = Hunk_LowMark();
}

void SpawnTest::TearDown()
{
    // Archives are closed while the directory still exists.
    COM_ShutdownFileSystem();
    COM_InitArgs(0, nullptr);
    fs::remove_all(base_dir);
    Mod_Reset();
    sv = level_state_t{};
}

std::string SpawnTest::MakeTempBase()
{
    // A writable array, since mkdtemp replaces the six X characters in place. The result is empty
    // if no directory could be made.
    char pattern[] = "/tmp/korvath-spawn-XXXXXX";
    if (!mkdtemp(pattern)) return "";
    fs::create_directories(std::string(pattern) + "/mp/maps");
    fs::create_directories(std::string(pattern) + "/mp/progs");
    return pattern;
}

void SpawnTest::WriteGameFile(const std::string &name, const std::vector<uint8_t> &bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // spawn reads them.
    std::ofstream(base_dir + "/mp/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void SpawnTest::WriteMap(const std::string &level, const LevelDescription &desc)
{
    std::string error;
    std::vector<uint8_t> bytes = CompileLevel(desc, {}, &error);
    // A failed assertion leaves only this helper; the calling test runs on unless it checks for
    // the failure.
    ASSERT_FALSE(bytes.empty()) << error;
    WriteGameFile("maps/" + level + ".bsp", bytes);
}

void SpawnTest::WriteProgram(const std::string &source)
{
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(AssembleProgram(source, "spawn_test.kasm", &bytes, &error)) << error;
    WriteGameFile("progs.dat", bytes);
}

std::string SpawnTest::Spawn(const char *level)
{
    return CaptureOutput([&] { SV_SpawnServer(level); });
}

client_record_t &SpawnTest::Client(int slot, int state, float x, float y, float z)
{
    client_record_t &client = server_static.clients[slot];
    client.state = state;
    snprintf(client.name, sizeof(client.name), "player%d", slot);
    SZ_Init(&client.datagram, client.datagram_store, MAX_DATAGRAM, true);
    SZ_Init(&client.channel.message, client.channel.message_store, MAX_DATAGRAM, false);
    client.back_buffer_count = 0;
    // Without a level there are no entities, so the position is ignored and the edict stays as it
    // was. Call again after Spawn to bind the slot: slot 0 gets entity 1, as entity 0 is the
    // world.
    if (sv.edicts) {
        client.edict = EDICT_NUM(slot + 1);
        MoveClient(slot, x, y, z);
    }
    return client;
}

void SpawnTest::MoveClient(int slot, float x, float y, float z)
{
    // Needs a bound edict. Only the origin field changes; nothing is relinked here.
    float *origin = ED_Vector(server_static.clients[slot].edict, FIELD_ORIGIN);
    origin[0] = x;
    origin[1] = y;
    origin[2] = z;
}

LevelDescription SealedRooms()
{
    // The rooms leave 64 units between them, from x -32 to 32, and the only start point is in the
    // west one.
    return LevelBuilder()
        .Room({-800, -128, 0}, {-32, 128, 128}, 16)
        .Room({32, -128, 0}, {800, 128, 128}, 16)
        .Entity({{"classname", "info_player_start"}, {"origin", "-400 0 24"}})
        .Build();
}

LevelDescription DemoLevel()
{
    std::ifstream in(std::string(KORVATH_SOURCE_DIR) + "/demo/maps/start.lvl");
    std::stringstream text;
    text << in.rdbuf();
    LevelDescription desc;
    std::string error;
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(ParseLevel(text.str(), "start.lvl", &desc, &error)) << error;
    return desc;
}
