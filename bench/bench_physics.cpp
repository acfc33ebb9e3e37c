// One physics frame on the demo level with 50, 200 and 700 moving entities: a
// quarter each of tossed and bouncing things, fly missiles and monsters that
// step with the walk builtin every 0.1 s; and one player's movement command
// among seven other players, standing apart or all in one spot. The reference
// measured in the same run is one box trace of the player's box over 8 units,
// the step every mover makes at least once a frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "bench_demo_level.h"
#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console/server_variables.h"
#include "level_compiler.h"
#include "program_assembler.h"
#include "progs/builtins.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "sys/clock.h"
#include "world/physics.h"
#include "world/player_move.h"

namespace
{

constexpr double FRAME_TIME = 0.1;
constexpr int FRAMES_PER_LAUNCH = 10; // things are thrown again every second of game time

const char *bench_program = R"(
builtin walk_move 32 (float, float)
set start_frame_fn = start_frame
function main()
    DONE
end
function start_frame()
    DONE
end
; Steps 8 units along ideal_yaw; turns a quarter when the step is refused.
function monster_think()
    local float yaw
    local float moved
    local float next
    local pointer p
    LOAD_F self, ideal_yaw, yaw
    call walk_move, yaw, 8 -> moved
    IF moved, walked
    ADD_F yaw, 90, yaw
    ADDRESS self, ideal_yaw, p
    STOREP_F yaw, p
walked:
    ADD_F time, 0.1, next
    ADDRESS self, next_think, p
    STOREP_F next, p
    DONE
end
)";

std::vector<uint8_t> memory;
int32_t monster_think_fn;
std::vector<edict_t *> movers;

// Once per run for all the benchmarks here: a second start would begin a new
// memory block under the command and variable tables of the first.
void StartLevel()
{
    static bool started = false;
    if (started) return;
    started = true;
    Bench_StartCore(memory, false);
    SV_RegisterServerVariables();
    Mod_Init();
    LevelDescription desc = Bench_DemoLevel();
    Bench_LoadProgram(bench_program, "bench_physics.kasm");
    PR_InitBuiltins();
    monster_think_fn = int32_t(ED_FindFunction("monster_think") - pr_functions);
    realtime = 1;
    physics_old_time = 1;
    Bench_UseWorld(Bench_LoadMap("maps/start.bsp", desc));

    // Landing and splash sounds go out as they would in a game (to no one).
    sv.sound_precache[1] = "demon/dland2.wav";
    sv.sound_precache[2] = "misc/h2ohit1.wav";
    SZ_Init(&sv.multicast, sv.multicast_store, MAX_DATAGRAM, false);
    SV_CopyMoveVars();
}

vec3 Uniform(std::mt19937 &rng, float lo, float hi, float z_lo, float z_hi)
{
    std::uniform_real_distribution<float> xy(lo, hi), z(z_lo, z_hi);
    return vec3{{xy(rng), xy(rng) * 0.6f, z(rng)}};
}

// Puts every mover back at a fresh place with a fresh velocity, in the open
// parts of the two rooms (x -1000..-280 and 280..1000, y -300..300).
void Launch(std::mt19937 &rng)
{
    std::uniform_real_distribution<float> side(0, 1), speed(-400, 400), yaw(0, 360);
    for (size_t i = 0; i < movers.size(); i++) {
        edict_t *e = movers[i];
        float sign = side(rng) < 0.5f ? -1.0f : 1.0f;
        vec3 origin = Uniform(rng, 280, 1000, 40, 200);
        origin[0] *= sign;
        *reinterpret_cast<vec3 *>(ED_Vector(e, FIELD_ORIGIN)) = origin;
        *reinterpret_cast<vec3 *>(ED_Vector(e, FIELD_VELOCITY)) =
            vec3{{speed(rng), speed(rng), speed(rng) * 0.5f}};
        ED_Float(e, FIELD_FLAGS) = FLAG_MONSTER;
        ED_Float(e, FIELD_WATER_TYPE) = 0;
        if (ED_Float(e, FIELD_MOVE_TYPE) == MOVETYPE_STEP) {
            origin[2] = 24.03125f; // on the floor, walking
            *reinterpret_cast<vec3 *>(ED_Vector(e, FIELD_ORIGIN)) = origin;
            *reinterpret_cast<vec3 *>(ED_Vector(e, FIELD_VELOCITY)) = vec3{};
            ED_Float(e, FIELD_FLAGS) = FLAG_MONSTER | FLAG_ONGROUND;
            ED_Float(e, FIELD_IDEAL_YAW) = float(int(yaw(rng)) / 90 * 90);
            ED_Float(e, FIELD_NEXT_THINK) = float(sv.time) + 0.05f;
        }
        SV_LinkEntity(e, false);
    }
}

void SpawnMovers(int count)
{
    static const int types[4] = {MOVETYPE_TOSS, MOVETYPE_BOUNCE, MOVETYPE_FLYMISSILE,
                                 MOVETYPE_STEP};
    for (edict_t *e : movers)
        ED_Free(e);
    movers.clear();
    sv.time += 1; // freed records may be reused at once
    for (int i = 0; i < count; i++) {
        edict_t *e = ED_Alloc();
        int type = types[i % 4];
        ED_Float(e, FIELD_MOVE_TYPE) = float(type);
        bool monster = type == MOVETYPE_STEP;
        ED_Float(e, FIELD_SOLID) = float(monster ? SOLID_SLIDEBOX : SOLID_BBOX);
        vec3 mins = monster ? vec3{{-16, -16, -24}} : vec3{{0, 0, 0}};
        vec3 maxs = monster ? vec3{{16, 16, 32}} : vec3{{0, 0, 0}};
        *reinterpret_cast<vec3 *>(ED_Vector(e, FIELD_MINS)) = mins;
        *reinterpret_cast<vec3 *>(ED_Vector(e, FIELD_MAXS)) = maxs;
        if (monster) ED_Int(e, FIELD_THINK) = monster_think_fn;
        movers.push_back(e);
    }
}

void BM_PhysicsFrame(benchmark::State &state)
{
    StartLevel();
    SpawnMovers(int(state.range(0)));
    std::mt19937 rng(11);
    Launch(rng);
    int frame = 0;
    for (auto _ : state) {
        if (++frame == FRAMES_PER_LAUNCH) {
            state.PauseTiming();
            Launch(rng);
            frame = 0;
            state.ResumeTiming();
        }
        realtime += FRAME_TIME;
        sv.time += FRAME_TIME;
        SV_PhysicsFrame();
    }
    state.counters["entities"] = double(state.range(0));
    state.counters["ns_per_entity"] =
        benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PhysicsFrame)->Arg(50)->Arg(200)->Arg(700)->Unit(benchmark::kMicrosecond);

// One 13 ms command, forward at full speed, of a player on the floor of room
// A with seven other players in its obstacle list: apart (0: 80 units from it
// and from each other, in a ring), or all at its own spot (1: the demo level
// has four spawn points for up to 32 players, and players who join at one
// spot stand inside each other and cannot move). The player is put back at
// its start before each command.
void BM_PlayerMove(benchmark::State &state)
{
    StartLevel();
    PM_SetupBoxHull();
    const bool stuck = state.range(0) != 0;
    const vec3 start{{-640, 0, 24.03125f}};
    player_move = player_move_t{};
    player_move.phys_ents[0].model = sv.models[1];
    player_move.phys_ent_count = 1;
    for (int i = 0; i < 7; i++) {
        phys_ent_t &other = player_move.phys_ents[player_move.phys_ent_count++];
        const float angle = float(i) * 0.8975979f; // a seventh of a turn
        const vec3 apart{
            {start[0] + 80 * std::cos(angle), start[1] + 80 * std::sin(angle), start[2]}};
        other.origin = stuck ? start : apart;
        other.mins = vec3{{-16, -16, -24}};
        other.maxs = vec3{{16, 16, 32}};
        other.info = i + 2;
    }
    move_command_t command{};
    command.msec = 13;
    command.forward_move = 400;
    for (auto _ : state) {
        player_move.origin = start;
        player_move.velocity = vec3{};
        player_move.angles = vec3{{0, 30, 0}};
        player_move.command = command;
        player_move.command.angles = player_move.angles;
        PM_RunMove();
        benchmark::DoNotOptimize(player_move.origin);
    }
    state.SetLabel(stuck ? "stuck among 7" : "apart from 7");
}
BENCHMARK(BM_PlayerMove)->Arg(0)->Arg(1);

// The reference: one trace of the player's box over 8 units in room A.
void BM_ReferencePlayerBoxTrace(benchmark::State &state)
{
    std::vector<vec3> starts;
    std::mt19937 rng(5);
    for (int i = 0; i < 1024; i++)
        starts.push_back(Uniform(rng, -1000, -280, 30, 200));
    const vec3 mins{{-16, -16, -24}}, maxs{{16, 16, 32}};
    size_t i = 0;
    for (auto _ : state) {
        const vec3 &start = starts[i++ & 1023];
        vec3 end{{start[0] + 8, start[1], start[2] - 2}};
        benchmark::DoNotOptimize(SV_TraceBox(start, mins, maxs, end, MOVE_NORMAL, nullptr));
    }
}
BENCHMARK(BM_ReferencePlayerBoxTrace);

} // namespace

BENCHMARK_MAIN();
