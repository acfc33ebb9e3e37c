// Corrupted maps: random byte changes and truncations of a good map either
// load, and then survive leaf look-ups, visibility rows, traces with every hull
// and a large link, or stop with a fatal message. Nothing crashes or hangs
// (each try runs in a child process with an alarm; the sanitizers watch reads).
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "progs/level_state.h"
#include "world_fixture.h"

namespace
{

constexpr int TRIES = 600;
constexpr unsigned SECONDS_PER_TRY = 10;

std::vector<uint8_t> Mutate(std::vector<uint8_t> m, std::mt19937 &rng)
{
    int changes = 1 + int(rng() % 8);
    for (int k = 0; k < changes; k++) {
        size_t at = rng() % m.size();
        switch (rng() % 4) {
        case 0:
            m[at] = uint8_t(rng());
            break;
        case 1:
            m[at] ^= uint8_t(1u << (rng() % 8));
            break;
        case 2: // small numbers, the likeliest to pass the first checks
            if (at + 4 <= m.size()) WriteU32(&m[at], uint32_t(int32_t(rng() % 64) - 8));
            break;
        case 3:
            m.resize(at + 1);
            break;
        }
    }
    return m;
}

class MapMutationTest : public LevelTest
{
  protected:
    // Runs in the child: everything the server asks of a loaded map.
    static void UseMap(int seed)
    {
        Mod_InvalidateAll();
        model_t *w = Mod_LoadByName("maps/mutated.bsp", 1);
        sv.world_model = w;
        sv.models[1] = w;
        for (int i = 1; i < w->num_submodels && i < MAX_MODELS - 1; i++)
            sv.models[i + 1] = Mod_LoadByName(("*" + std::to_string(i)).c_str(), 0);
        if (w->nodes) {
            for (int i = 0; i < w->num_leafs; i++)
                Mod_LeafVisRow(&w->leafs[i], w);
            Mod_PointInLeaf(V(10, 10, 10), w);
        }
        SV_BuildAreaTree();
        std::mt19937 rng(seed);
        auto coord = [&](int range, int low) { return float(int(rng() % range) + low); };
        const vec3 boxes[3][2] = {{V(0, 0, 0), V(0, 0, 0)},
                                  {V(-16, -16, -24), V(16, 16, 32)},
                                  {V(-32, -32, -24), V(32, 32, 64)}};
        for (int i = 0; i < 100; i++) {
            vec3 a = V(coord(600, -300), coord(600, -300), coord(200, -30));
            vec3 b = V(coord(600, -300), coord(600, -300), coord(200, -30));
            for (const auto &box : boxes)
                SV_TraceBox(a, box[0], box[1], b, MOVE_NORMAL, nullptr);
        }
        edict_t *e = ED_Alloc();
        ED_Float(e, FIELD_SOLID) = SOLID_BBOX;
        ED_Float(e, FIELD_MODEL_INDEX) = 1;
        EntVec(e, FIELD_MINS) = V(-300, -300, -300);
        EntVec(e, FIELD_MAXS) = V(300, 300, 300);
        SV_LinkEntity(e, true);
    }
};

TEST_F(MapMutationTest, CorruptedMapsLoadOrStopButNeverCrash)
{
    LevelDescription desc = LevelBuilder()
                                .Room({-256, -256, 0}, {256, 256, 128}, 16)
                                .Box(CONTENTS_SOLID, {-32, -32, 0}, {32, 32, 128})
                                .Box(CONTENTS_WATER, {100, 100, 0}, {200, 200, 30})
                                .Brush({{"classname", "func_door"}},
                                       {Level_MakeBox(CONTENTS_SOLID, {100, 0, 0}, {116, 64, 96})})
                                .Build();
    MapLumps base = MapLumps::Split(CompileOrFail(desc));
    AddSquareFace(base);
    std::vector<uint8_t> good = base.Join();
    StartLevel(good);

    // The child's output goes to a file: a refusal must be a fatal message of
    // the server, not a sanitizer's report (which also exits with status 1).
    std::string output = base_dir + "/child.out";
    std::mt19937 rng(12345);
    int loaded = 0, refused = 0;
    for (int i = 0; i < TRIES; i++) {
        WriteGameFile("maps/mutated.bsp", Mutate(good, rng));
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(SECONDS_PER_TRY);
            if (!std::freopen(output.c_str(), "w", stdout) || dup2(1, 2) < 0) _exit(3);
            UseMap(i);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(output);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool sanitizer = text.find("Sanitizer") != std::string::npos ||
                         text.find("runtime error") != std::string::npos;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !sanitizer) {
            loaded++;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !sanitizer &&
                   (text.rfind("ERROR: ", 0) == 0 || text.find("\nERROR: ") != std::string::npos)) {
            refused++;
        } else {
            ADD_FAILURE() << "try " << i << " ended with status " << status << ":\n" << text;
        }
    }
    // Both outcomes are common enough for the test to mean something.
    EXPECT_GT(loaded, TRIES / 20);
    EXPECT_GT(refused, TRIES / 2);
}

} // namespace
