// World collision on the demo level: hull traces per second with the point box
// and the player box, over short and long segments, and entity links per
// second. The reference measured in the same run is the direct computation
// that the hull trees replace: a slab test of the same segment against every
// box of the level's description.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "bench_demo_level.h"
#include "common/byte_order.h"
#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "level_compiler.h"
#include "program_assembler.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "world/world.h"

namespace
{

constexpr int SEGMENTS = 4096;
constexpr float SHORT_MOVE = 64; // about what a player covers in a few frames

struct segment_t {
    vec3 start, end;
};

struct bench_level_t {
    LevelDescription desc;
    std::vector<uint8_t> memory;
    model_t *world = nullptr;
    std::vector<segment_t> segments[2][2]; // [box][long]
    std::vector<edict_t *> movers;
    bool ready = false;
};

// 0: the demo level; 1: a hall with a grid of 400 pillars, to show how both
// sides grow with the number of boxes.
bench_level_t levels[2];
bench_level_t *current;

const vec3 BOX_MINS[2] = {{{0, 0, 0}}, {{-16, -16, -24}}};
const vec3 BOX_MAXS[2] = {{{0, 0, 0}}, {{16, 16, 32}}};

vec3 V3(float s)
{
    return vec3{{s, s, s}};
}

vec3 Random(std::mt19937 &rng, const vec3 &lo, const vec3 &hi)
{
    std::uniform_real_distribution<float> unit(0, 1);
    vec3 v;
    for (int k = 0; k < 3; k++)
        v[k] = lo[k] + (hi[k] - lo[k]) * unit(rng);
    return v;
}

// Segments that start where the box is free, in the world's bounds.
void MakeSegments(bench_level_t &level, int box, bool long_moves)
{
    std::mt19937 rng(7 + box * 2 + long_moves);
    const clip_hull_t *hull = &level.world->hulls[box];
    std::vector<segment_t> &out = level.segments[box][long_moves];
    while (int(out.size()) < SEGMENTS) {
        segment_t s;
        s.start = Random(rng, level.world->mins, level.world->maxs);
        if (SV_HullPointContents(hull, hull->first_clipnode, s.start) == CONTENTS_SOLID) continue;
        if (long_moves) {
            s.end = Random(rng, level.world->mins, level.world->maxs);
        } else {
            vec3 d = Random(rng, V3(-SHORT_MOVE), V3(SHORT_MOVE));
            Vec_Add(s.start, d, s.end);
        }
        out.push_back(s);
    }
}

LevelDescription PillarHall()
{
    LevelBuilder b;
    b.Room({-2048, -2048, 0}, {2048, 2048, 256}, 16);
    for (int x = -1900; x < 2048; x += 200)
        for (int y = -1900; y < 2048; y += 200)
            b.Box(CONTENTS_SOLID, {x, y, 0}, {x + 24 + (x + y) % 40, y + 24, 96 + (x * y) % 64});
    return b.Build();
}

// Memory, the program and the edict table once; the level's map, area tree,
// segments and movers on first use of that level.
void UseLevel(int which)
{
    static std::vector<uint8_t> memory;
    if (memory.empty()) {
        Bench_StartCore(memory);
        Bench_LoadProgram("function main()\n    DONE\nend\n", "bench.kasm");
    }
    bench_level_t &level = levels[which];
    current = &level;
    if (!level.ready) {
        level.desc = which == 0 ? Bench_DemoLevel() : PillarHall();
        level.world = Bench_LoadMap(which == 0 ? "maps/start.bsp" : "maps/pillars.bsp", level.desc);
        for (int box = 0; box < 2; box++)
            for (int long_moves = 0; long_moves < 2; long_moves++)
                MakeSegments(level, box, long_moves);
    }
    for (edict_t *e : levels[0].movers)
        SV_UnlinkEntity(e);
    for (edict_t *e : levels[1].movers)
        SV_UnlinkEntity(e);
    Bench_UseWorld(level.world);
    if (!level.ready) {
        // Players spread over the level, as the links of a full server would be.
        for (int i = 0; i < 32; i++) {
            edict_t *e = ED_Alloc();
            ED_Float(e, FIELD_SOLID) = SOLID_SLIDEBOX;
            ED_Float(e, FIELD_MODEL_INDEX) = 2;
            std::memcpy(ED_Vector(e, FIELD_MINS), &BOX_MINS[1], sizeof(vec3));
            std::memcpy(ED_Vector(e, FIELD_MAXS), &BOX_MAXS[1], sizeof(vec3));
            level.movers.push_back(e);
        }
        level.ready = true;
    }
}

void HullTraces(benchmark::State &state)
{
    UseLevel(int(state.range(2)));
    int box = int(state.range(0));
    const std::vector<segment_t> &segments = current->segments[box][state.range(1)];
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        const segment_t &s = segments[i++ & (SEGMENTS - 1)];
        trace_result_t t =
            SV_TraceBox(s.start, BOX_MINS[box], BOX_MAXS[box], s.end, MOVE_NORMAL, nullptr);
        sum += t.fraction;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The reference: the first contact of the segment with every blocking box of
// the description (grown by the moving box), found by slab tests.
void DirectBoxTraces(benchmark::State &state)
{
    UseLevel(int(state.range(2)));
    int box = int(state.range(0));
    std::vector<std::array<float, 6>> blockers;
    for (const LevelBox &b : current->desc.world_boxes) {
        if (b.contents != CONTENTS_SOLID) continue;
        std::array<float, 6> g;
        for (int k = 0; k < 3; k++) {
            g[k] = float(b.mins[k]) - BOX_MAXS[box][k];
            g[3 + k] = float(b.maxs[k]) - BOX_MINS[box][k];
        }
        blockers.push_back(g);
    }
    const std::vector<segment_t> &segments = current->segments[box][state.range(1)];
    size_t i = 0;
    float sum = 0;
    for (auto _ : state) {
        const segment_t &s = segments[i++ & (SEGMENTS - 1)];
        float best = 1;
        for (const auto &g : blockers) {
            float enter = -1e30f, exit = 1e30f;
            for (int k = 0; k < 3; k++) {
                float d = s.end[k] - s.start[k];
                if (d == 0) {
                    if (s.start[k] < g[k] || s.start[k] >= g[3 + k]) exit = -1;
                    continue;
                }
                float t0 = (g[k] - s.start[k]) / d, t1 = (g[3 + k] - s.start[k]) / d;
                enter = std::max(enter, std::min(t0, t1));
                exit = std::min(exit, std::max(t0, t1));
            }
            if (enter < exit && enter >= 0 && enter < best) best = enter;
        }
        sum += best;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void Links(benchmark::State &state)
{
    UseLevel(int(state.range(1)));
    const std::vector<segment_t> &spots = current->segments[1][1];
    size_t i = 0;
    for (auto _ : state) {
        edict_t *e = current->movers[i % current->movers.size()];
        std::memcpy(ED_Vector(e, FIELD_ORIGIN), &spots[i & (SEGMENTS - 1)].start, sizeof(vec3));
        SV_LinkEntity(e, state.range(0) != 0);
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// A room whose textures lump holds `count` animated textures in sequences of
// two frames ("+0" and "+1" of one name), each without pixels.
std::vector<uint8_t> AnimatedTexturesMap(int count)
{
    std::string error;
    LevelBuilder b;
    b.Room({-64, -64, 0}, {64, 64, 64}, 16);
    std::vector<uint8_t> file = CompileLevel(b.Build(), {}, &error);
    map_header_t header;
    Map_ReadHeader(file.data(), file.size(), &header);
    std::vector<uint8_t> lumps[HEADER_LUMPS];
    for (int l = 0; l < HEADER_LUMPS; l++)
        lumps[l].assign(file.begin() + header.lumps[l].offset,
                        file.begin() + header.lumps[l].offset + header.lumps[l].length);
    std::vector<uint8_t> &textures = lumps[LUMP_TEXTURES];
    textures.assign(4 + 4 * size_t(count), 0);
    WriteU32(textures.data(), uint32_t(count));
    for (int t = 0; t < count; t++) {
        WriteU32(textures.data() + 4 + 4 * t, uint32_t(textures.size()));
        map_miptex_t mt{};
        std::snprintf(mt.name, sizeof(mt.name), "+%d%07d", t % 2, t / 2);
        size_t at = textures.size();
        textures.resize(at + MAP_MIPTEX_HEAD_SIZE);
        Map_WriteMiptex(textures.data() + at, mt);
    }
    // Every texture info keeps naming texture 0, which is still there.
    return Map_JoinLumps(header.version, lumps);
}

// Loading a map whose textures are all animated: the animation links are the
// part that grows with the number of textures.
void AnimatedTextureLinks(benchmark::State &state)
{
    UseLevel(0);
    std::vector<uint8_t> map = AnimatedTexturesMap(int(state.range(0)));
    model_t *model = Mod_ForName("maps/animated.bsp");
    for (auto _ : state) {
        int32_t mark = Hunk_LowMark();
        model->needs_load = 0;
        Mod_LoadBrushModel(model, map.data(), int32_t(map.size()));
        Hunk_FreeToLowMark(mark);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

} // namespace

// Arguments: box (0 point, 1 player), long segments (0 short, 1 long), level
// (0 demo, 1 pillar hall).
BENCHMARK(HullTraces)->ArgNames({"box", "long", "level"})->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});
BENCHMARK(DirectBoxTraces)
    ->ArgNames({"box", "long", "level"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});
// Arguments: whether the link fires triggers (there are none to fire), level.
BENCHMARK(Links)->ArgNames({"touch", "level"})->ArgsProduct({{0, 1}, {0, 1}});
// Argument: the number of animated textures.
BENCHMARK(AnimatedTextureLinks)->Arg(4000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
