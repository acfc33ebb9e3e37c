#include "world_fixture.h"
#include "support/program_loading.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/args.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "program_assembler.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "sys/parameters.h"

namespace fs = std::filesystem;

// A failed compile is reported with EXPECT, so the test goes on and the caller receives an empty
// vector.
std::vector<uint8_t> CompileOrFail(const LevelDescription &desc, int version)
{
    std::string error;
    LevelCompileOptions options;
    options.version = version;
    std::vector<uint8_t> bytes = CompileLevel(desc, options, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

MapLumps MapLumps::Split(const std::vector<uint8_t> &file)
{
    MapLumps map;
    map_header_t header;
    EXPECT_TRUE(Map_ReadHeader(file.data(), file.size(), &header));
    map.version = header.version;
    for (int i = 0; i < HEADER_LUMPS; i++) {
        // Lumps are copied out by the header's offset and length, so edits to them do not alter
        // the source bytes.
        const uint8_t *at = file.data() + header.lumps[i].offset;
        map.lump[i].assign(at, at + header.lumps[i].length);
    }
    return map;
}

std::vector<uint8_t> MapLumps::Join() const
{
    return Map_JoinLumps(version, lump);
}

std::vector<uint8_t> TexturesLump(const std::vector<std::string> &names, uint32_t width,
                                  uint32_t height)
{
    // Room for four mip levels, each a quarter of the one before: 64 + 16 + 4 + 1 = 85 parts of
    // 1/64. For 16 x 16 that is 4 * 85 = 340 bytes, or 256 + 64 + 16 + 4.
    uint32_t pixels = ((width * height) >> 6) * 85;
    std::vector<uint8_t> out(4 + 4 * names.size());
    WriteU32(out.data(), uint32_t(names.size()));
    for (size_t i = 0; i < names.size(); i++) {
        // The next texture starts at the current end, counted from the start of the lump. With one
        // name the count and offset table take 8 bytes, so its offset is 8.
        WriteU32(out.data() + 4 + 4 * i, uint32_t(out.size()));
        map_miptex_t mt{};
        std::memcpy(mt.name, names[i].c_str(), std::min(names[i].size(), sizeof(mt.name)));
        mt.width = width;
        mt.height = height;
        for (int m = 0; m < MIPLEVELS; m++)
            mt.offsets[m] = uint32_t(MAP_MIPTEX_HEAD_SIZE);
        size_t at = out.size();
        // Fills head and pixels with i + 1, which tells the textures apart, and then the head is
        // written over the front.
        out.resize(at + MAP_MIPTEX_HEAD_SIZE + pixels, uint8_t(i + 1));
        Map_WriteMiptex(out.data() + at, mt);
    }
    return out;
}

// The records refer to each other by fixed numbers counted from 0, so the vertex, edge, surface
// edge, texture info and face lumps must be empty beforehand. Leaf 1 must already exist.
void AddSquareFace(MapLumps &map)
{
    const float corners[4][3] = {{0, 0, 0}, {64, 0, 0}, {64, 64, 0}, {0, 64, 0}};
    for (const auto &c : corners)
        map.Append(LUMP_VERTEXES, Map_WriteVertex, map_vertex_t{{c[0], c[1], c[2]}});
    map.Append(LUMP_EDGES, Map_WriteEdge, map_edge_t{{0, 0}}); // edge 0 is never used by sign
    for (uint16_t i = 0; i < 4; i++)
        map.Append(LUMP_EDGES, Map_WriteEdge, map_edge_t{{i, uint16_t((i + 1) % 4)}});
    for (int32_t e : {1, 2, 3, -4}) {
        size_t at = map.lump[LUMP_SURFEDGES].size();
        map.lump[LUMP_SURFEDGES].resize(at + 4);
        WriteU32(map.lump[LUMP_SURFEDGES].data() + at, uint32_t(e));
    }
    map.lump[LUMP_TEXTURES] = TexturesLump({"wall"});
    map_texinfo_t ti{};
    ti.vecs[0][0] = 1;
    ti.vecs[1][1] = 1;
    ti.miptex = 0;
    map.Append(LUMP_TEXINFO, Map_WriteTexinfo, ti);
    map.lump[LUMP_LIGHTING].assign(64, 7);
    map_face_t face{};
    face.plane_num = 0;
    face.first_edge = 0;
    face.edge_count = 4;
    face.texinfo = 0;
    face.light_offset = 0;
    map.Append(LUMP_FACES, Map_WriteFace, face);
    // Two zero bytes make one 16-bit index, naming face 0.
    map.lump[LUMP_MARKSURFACES].assign(2, 0);
    map.Edit<map_leaf_t>(LUMP_LEAFS, 1, Map_ReadLeaf, Map_WriteLeaf, [](map_leaf_t &l) {
        l.first_marksurface = 0;
        l.marksurface_count = 1;
    });
}

void MapTest::SetUp()
{
    Test_StartCore(16 << 20);
    Mod_Init();
    char pattern[] = "/tmp/korvath-world-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_dir = pattern;
    fs::create_directories(base_dir + "/mp/maps");
    host_parameters.base_directory = nullptr;
    static const char *args[3];
    args[0] = "korvath-server";
    args[1] = "-basedir";
    args[2] = base_dir.c_str();
    COM_InitArgs(3, args);
    CaptureOutput([] { COM_InitFileSystem(); });
    sv = level_state_t{};
}

void MapTest::TearDown()
{
    COM_ShutdownFileSystem();
    // The arguments point into base_dir, which goes away with the fixture.
    COM_InitArgs(0, nullptr);
    fs::remove_all(base_dir);
    Mod_Reset();
}

void MapTest::WriteGameFile(const std::string &name, const std::vector<uint8_t> &bytes)
{
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before LoadMap reads it.
    std::ofstream(base_dir + "/mp/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

model_t *MapTest::LoadMap(const std::string &name, const std::vector<uint8_t> &bytes)
{
    WriteGameFile(name, bytes);
    return Mod_LoadByName(name.c_str(), 1);
}

// Static because the builtin below captures nothing and could not reach a fixture object.
std::vector<LevelTest::touch_call_t> LevelTest::touches;
std::function<void(edict_t *, edict_t *)> LevelTest::on_touch;

namespace
{

// Must equal the number given to "record" in the program text below.
constexpr int RECORD_BUILTIN = 60;

const char *level_program = R"(
builtin record 60 ()
function main()
    DONE
end
function touch_record()
    call record
    DONE
end
)";

} // namespace

void LevelTest::SetUp()
{
    MapTest::SetUp();
    touches.clear();
    on_touch = nullptr;
    for (auto &b : pr_builtins)
        b = nullptr;
    pr_builtins[RECORD_BUILTIN] = [] {
        edict_t *self = EDICT_FROM_REF(pr_globals[GLOBAL_SELF].i);
        edict_t *other = EDICT_FROM_REF(pr_globals[GLOBAL_OTHER].i);
        touches.push_back({self, other, pr_globals[GLOBAL_TIME].f});
        if (on_touch) on_touch(self, other);
    };
}

void LevelTest::StartLevel(const std::vector<uint8_t> &map_bytes)
{
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(AssembleProgram(level_program, "world_test.kasm", &program, &error)) << error;
    Test_LoadProgramBytes(program);
    sv.time = 1.0;
    sv.state = ss_loading;

    world = LoadMap("maps/level.bsp", map_bytes);
    sv.world_model = world;
    sv.models[1] = world;
    // Submodel 0 is the world itself, so the rest follow it: "*1" goes to slot 2, "*2" to slot 3.
    for (int i = 1; i < world->num_submodels; i++)
        sv.models[i + 1] = Mod_LoadByName(("*" + std::to_string(i)).c_str(), 0);
    SV_BuildAreaTree();

    // The first entity is the world, and its model index 1 matches the slot filled above.
    edict_t *w = sv.edicts;
    w->free = 0;
    ED_Float(w, FIELD_MODEL_INDEX) = 1;
    ED_Float(w, FIELD_SOLID) = SOLID_BSP;
    ED_Float(w, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
}

edict_t *LevelTest::Spawn(int solid, const vec3 &origin, const vec3 &mins, const vec3 &maxs)
{
    edict_t *e = ED_Alloc();
    ED_Float(e, FIELD_SOLID) = float(solid);
    EntVec(e, FIELD_ORIGIN) = origin;
    EntVec(e, FIELD_MINS) = mins;
    EntVec(e, FIELD_MAXS) = maxs;
    Vec_Subtract(maxs, mins, EntVec(e, FIELD_SIZE));
    // Linking comes last, since it places the entity by the origin and box set above.
    SV_LinkEntity(e, false);
    return e;
}

int32_t LevelTest::TouchFunction() const
{
    return int32_t(ED_FindFunction("touch_record") - pr_functions);
}

vec3 &EntVec(edict_t *e, int slot)
{
    // The reference aliases the entity's own field, so assigning to it changes the entity.
    return *reinterpret_cast<vec3 *>(ED_Vector(e, slot));
}
float &EntFloat(edict_t *e, int slot)
{
    return ED_Float(e, slot);
}
