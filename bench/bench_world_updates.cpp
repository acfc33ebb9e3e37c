// The cost of building one client's datagram on a full server: the demo level
// with 32 spawned players (16 in each room) and 200 entities with models
// spread over both rooms (the candidates of every client's visibility test).
// One iteration builds one client's personal data, fat visibility row, player
// updates and entity list coded against the frame before; the clients take
// their turns in order and every 32 iterations (one server frame) a quarter
// of the entities move. The reference, measured in the same run: copying the
// same number of bytes as the average datagram holds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_demo_level.h"
#include "clients/server_static.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "send/client_frame_messages.h"
#include "send/entity_encoding.h"

namespace
{

constexpr int ENTITIES = 200;
constexpr int PLAYER_MODEL = 2;
constexpr int THING_MODEL = 3;

std::vector<edict_t *> things;
std::mt19937 rng(14);

float Uniform(float lo, float hi)
{
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

void SetVector(edict_t *e, int field, float x, float y, float z)
{
    float *v = ED_Vector(e, field);
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

// A place on the floor of room A (x -1024..-256) or room B (256..1024).
void RandomPlace(int room, float *x, float *y)
{
    *x = room ? Uniform(300, 980) : Uniform(-980, -300);
    *y = Uniform(-480, 480);
}

void LoadLevel()
{
    static std::vector<uint8_t> memory;
    Bench_StartCore(memory);
    NET_AttachPacketStorage();
    Bench_LoadProgram("function main()\n    DONE\nend\n", "bench.kasm");
    Bench_UseWorld(Bench_LoadMap("maps/start.bsp", Bench_DemoLevel()));
    sv.model_precache[0] = "";
    sv.model_precache[1] = "maps/start.bsp";
    sv.model_precache[PLAYER_MODEL] = "progs/player.mdl";
    sv.model_precache[THING_MODEL] = "progs/thing.mdl";
    SV_FindModelNumbers();
}

void SpawnPlayers()
{
    for (int slot = 0; slot < MAX_CLIENTS; slot++) {
        client_record_t &c = server_static.clients[slot];
        c = client_record_t{};
        c.state = CLIENT_SPAWNED;
        std::snprintf(c.name, sizeof(c.name), "player%d", slot);
        SZ_Init(&c.datagram, c.datagram_store, MAX_DATAGRAM, true);
        Chan_Setup(&c.channel, net_address_t{{127, 0, 0, 1}, uint16_t(27001 + slot)}, slot);
        c.delta_sequence = -1;
        c.edict = EDICT_NUM(slot + 1);
        edict_t *e = c.edict;
        float x, y;
        RandomPlace(slot & 1, &x, &y);
        SetVector(e, FIELD_ORIGIN, x, y, 24);
        SetVector(e, FIELD_MINS, -16, -16, -24);
        SetVector(e, FIELD_MAXS, 16, 16, 32);
        SetVector(e, FIELD_VIEW_OFFSET, 0, 0, 22);
        SetVector(e, FIELD_VELOCITY, Uniform(-320, 320), Uniform(-320, 320), 0);
        ED_Float(e, FIELD_HEALTH) = 100;
        ED_Float(e, FIELD_MODEL_INDEX) = PLAYER_MODEL;
        c.last_move.forward_move = 200;
        c.last_move.angles = vec3{{0, Uniform(0, 360), 0}};
        SV_LinkEntity(e, false);
    }
}

void SpawnThings()
{
    int32_t model = PR_StringNumber("progs/thing.mdl");
    for (int i = 0; i < ENTITIES; i++) {
        edict_t *e = ED_Alloc();
        ED_Int(e, FIELD_MODEL) = model;
        ED_Float(e, FIELD_MODEL_INDEX) = THING_MODEL;
        ED_Float(e, FIELD_FRAME) = float(i % 8);
        float x, y;
        RandomPlace(i & 1, &x, &y);
        SetVector(e, FIELD_ORIGIN, x, y, Uniform(8, 200));
        SetVector(e, FIELD_ANGLES, 0, Uniform(0, 360), 0);
        SetVector(e, FIELD_MINS, -8, -8, -8);
        SetVector(e, FIELD_MAXS, 8, 8, 8);
        SV_LinkEntity(e, false);
        things.push_back(e);
    }
}

void SetUp()
{
    static bool ready;
    if (ready) return;
    LoadLevel();
    SpawnPlayers();
    SpawnThings();
    ready = true;
}

// A quarter of the entities move a few units (within their leafs) and turn.
void MoveSomeThings(int frame)
{
    for (size_t i = size_t(frame & 3); i < things.size(); i += 4) {
        float *origin = ED_Vector(things[i], FIELD_ORIGIN);
        origin[0] += (frame & 4) ? 2.0f : -2.0f;
        ED_Vector(things[i], FIELD_ANGLES)[1] += 5;
    }
}

// One client's datagram content, coded against the frame it was sent last.
int BuildDatagram(client_record_t &client, int frame, uint8_t *store)
{
    client.channel.in_sequence = frame;
    client.delta_sequence = frame > 0 ? (frame - 1) & 255 : -1;
    msgbuf_t msg;
    SZ_Init(&msg, store, MAX_DATAGRAM, true);
    SV_WriteClientdataToMessage(&client, &msg);
    SV_WriteEntitiesToClient(&client, &msg);
    return msg.cursize;
}

// Average bytes of one datagram over one frame of every client, after a frame
// that gives every client a delta base.
int AverageDatagramBytes()
{
    static int average = -1;
    if (average >= 0) return average;
    SetUp();
    uint8_t store[MAX_DATAGRAM];
    int total = 0;
    for (int frame = 0; frame < 2; frame++) {
        MoveSomeThings(frame);
        total = 0;
        for (client_record_t &client : server_static.clients)
            total += BuildDatagram(client, frame, store);
    }
    average = total / MAX_CLIENTS;
    return average;
}

void ClientDatagram(benchmark::State &state)
{
    int bytes = AverageDatagramBytes();
    uint8_t store[MAX_DATAGRAM];
    static int frame = 2, slot = 0; // the server frame goes on across runs
    int64_t written = 0;
    for (auto _ : state) {
        written += BuildDatagram(server_static.clients[slot], frame, store);
        benchmark::DoNotOptimize(store);
        if (++slot == MAX_CLIENTS) {
            slot = 0;
            MoveSomeThings(++frame);
        }
    }
    state.counters["bytes"] = double(written) / double(state.iterations());
    state.counters["avg_bytes_setup"] = bytes;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The reference: copying as many bytes as the average datagram holds.
void CopySameBytes(benchmark::State &state)
{
    int bytes = AverageDatagramBytes();
    std::vector<uint8_t> from(static_cast<size_t>(bytes), 0x5a), to(static_cast<size_t>(bytes));
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        std::memcpy(to.data(), from.data(), size_t(bytes));
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = bytes;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(ClientDatagram);
BENCHMARK(CopySameBytes);

BENCHMARK_MAIN();
