// What the benchmarks on the demo level share: the core modules over one
// memory block, a program assembled from text and loaded with its entity
// table, and the demo level compiled and loaded as the world.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "level_compiler.h"
#include "program_assembler.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "world/model.h"
#include "world/world.h"

[[noreturn]] inline void Bench_Fail(const char *what, const std::string &error)
{
    std::fprintf(stderr, "%s: %s\n", what, error.c_str());
    std::exit(1);
}

// The memory manager over `memory`, the command buffer and table; the map
// loader when `with_models`.
inline void Bench_StartCore(std::vector<uint8_t> &memory, bool with_models = true)
{
    memory.assign(64 << 20, 0);
    Memory_Init(memory.data(), int32_t(memory.size()));
    Cbuf_Init();
    Cmd_Init();
    if (with_models) Mod_Init();
}

inline LevelDescription Bench_DemoLevel()
{
    std::ifstream in(KORVATH_SOURCE_DIR "/demo/maps/start.lvl");
    std::stringstream text;
    text << in.rdbuf();
    LevelDescription desc;
    std::string error;
    if (!ParseLevel(text.str(), "start.lvl", &desc, &error)) Bench_Fail("start.lvl", error);
    return desc;
}

// Assembles and loads the program; the entity table holds the world and the
// 32 client entities, and the level's time is 1.
inline void Bench_LoadProgram(const char *source, const char *file_name)
{
    std::vector<uint8_t> program;
    std::string error;
    if (!AssembleProgram(source, file_name, &program, &error)) Bench_Fail(file_name, error);
    auto *file = static_cast<uint8_t *>(Hunk_Alloc(int32_t(program.size()) + 1, "progs"));
    std::memcpy(file, program.data(), program.size());
    PR_LoadProgsFromMemory("progs.dat", file, int32_t(program.size()));
    ED_AllocTable();
    sv.num_edicts = FIRST_FREE_EDICT;
    sv.time = 1;
}

// Compiles the description and loads it as the model record of `name`.
inline model_t *Bench_LoadMap(const char *name, const LevelDescription &desc)
{
    std::string error;
    std::vector<uint8_t> map = CompileLevel(desc, {}, &error);
    if (map.empty()) Bench_Fail(name, error);
    model_t *model = Mod_ForName(name);
    model->needs_load = 0;
    Mod_LoadBrushModel(model, map.data(), int32_t(map.size()));
    return model;
}

// The model as the running level's world, with its area tree and world entity.
inline void Bench_UseWorld(model_t *world)
{
    sv.world_model = world;
    sv.models[1] = world;
    SV_BuildAreaTree();
    edict_t *w = sv.edicts;
    ED_Float(w, FIELD_MODEL_INDEX) = 1;
    ED_Float(w, FIELD_SOLID) = SOLID_BSP;
    ED_Float(w, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
}
