// Any bytes as the game program file: the server's loader refuses them with a
// message or installs them, and then the first functions of the program run
// in the interpreter, each under the runaway limit, with self and other set to
// entities of the table. A refusal, a program fault (listing and stack trace
// included) and a runaway loop all end in SV_Error, which is wrapped at link
// time to come back here. Level memory is wrapped as well: every hunk block
// that the loader and the interpreter ask for is a heap block of its own, so
// the sanitizers see a read or write past any table of the program, not only
// past the whole memory block.
//
// Builtins are those that need no level: vector and number helpers, entity
// spawning, removing and searching, texts and prints, faults on purpose. The
// others stay empty and stop the program when called.
#include <csetjmp>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "clients/server_static.h"
#include "progs/builtins.h"
#include "progs/builtins_internal.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "progs/progs.h"

namespace
{

// Functions of the program's own code run per input (the first ones from
// number 1; builtins are passed over), and the level memory one input
// may take: a program asking for more is refused as the hunk would refuse it.
constexpr int32_t FUNCTIONS_RUN = 8;
constexpr int64_t LEVEL_MEMORY = 8 << 20;

// KORVATH_FUZZ_VERBOSE also names each function run and how it ended.
bool verbose;

void Report(int32_t function, const char *how)
{
    if (verbose)
        std::fprintf(stderr, "function %i %s: %s\n", function,
                     PR_StringAtOrNull(pr_functions[function].name), how);
}

std::vector<void *> level_blocks;
int64_t level_bytes;

void FreeLevelBlocks()
{
    for (void *block : level_blocks)
        std::free(block);
    level_blocks.clear();
    level_bytes = 0;
}

// Not traceon (29): a traced runaway loop prints 100,000 statements, which
// slowed the fuzzer to a tenth; a fault's listing still prints its statement.
const int SAFE_BUILTINS[] = {1,  6,  7,  9,  10, 11, 12, 13, 14, 15, 18, 25,
                             26, 27, 30, 31, 36, 37, 38, 43, 47, 51, 66, 81};

void InstallSafeBuiltins()
{
    PR_InitBuiltins();
    builtin_t kept[PR_BUILTIN_COUNT] = {};
    for (int n : SAFE_BUILTINS)
        kept[n] = pr_builtins[n];
    std::memcpy(pr_builtins, kept, sizeof(kept));
}

// An empty level on fresh memory, as level spawning has it before the program loads.
void StartLevel()
{
    FreeLevelBlocks();
    Fuzz_StartCore();
    sv = level_state_t{};
    server_static.info[0] = '\0';
    pr_edict_size = 0;
    pr_strings = nullptr;
    pr_globals = nullptr;
    pr_num_functions = 0;
    PR_ResetStrings();
    PR_ResetInterpreter();
    InstallSafeBuiltins();
    sv.time = 1.0;
    sv.state = ss_loading;
}

// The file as COM_LoadFileToHunk gives it: its bytes and a zero after them.
uint8_t *LoadedFile(const uint8_t *data, size_t size)
{
    auto *file = static_cast<uint8_t *>(std::malloc(size + 1));
    if (size) std::memcpy(file, data, size);
    file[size] = 0;
    level_blocks.push_back(file);
    return file;
}

// A few entities for self and other: the world, one spawned, one freed.
void SpawnEntities()
{
    ED_AllocTable();
    sv.num_edicts = FIRST_FREE_EDICT;
    edict_t *spawned = ED_Alloc();
    ED_Free(ED_Alloc());
    pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(spawned);
    pr_globals[GLOBAL_OTHER].i = REF_FROM_EDICT(EDICT_NUM(0));
    PR_GlobalFloat(GLOBAL_TIME) = float(sv.time);
}

void CheckInterpreterIdle()
{
    FUZZ_CHECK(pr_call_depth == 0);
    FUZZ_CHECK(pr_local_stack_used == 0);
    FUZZ_CHECK(sv.num_edicts >= FIRST_FREE_EDICT && sv.num_edicts <= MAX_EDICTS);
}

} // namespace

// Level memory as separate heap blocks, zeroed like the hunk's.
extern "C" void *__wrap__Z10Hunk_AllociPKc(int32_t size, const char *)
{
    if (size < 0 || level_bytes + size > LEVEL_MEMORY) {
        // What the hunk does with a size it cannot give.
        std::longjmp(fuzz_refused, 1);
    }
    void *block = std::calloc(1, size_t(size));
    FUZZ_CHECK(block != nullptr || size == 0);
    level_blocks.push_back(block);
    level_bytes += size;
    return block;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        verbose = std::getenv("KORVATH_FUZZ_VERBOSE") != nullptr;
        started = true;
    }
    StartLevel();
    uint8_t *file = LoadedFile(data, size);
    if (setjmp(fuzz_refused)) return 0;
    PR_LoadProgsFromMemory("progs.dat", file, int32_t(size));
    FUZZ_CHECK(pr_num_functions >= 0 && pr_globals != nullptr);
    SpawnEntities();

    // volatile: changed between setjmp and a longjmp back to it.
    volatile int32_t next = 1, runs = 0;
    while (next < pr_num_functions && runs < FUNCTIONS_RUN) {
        const int32_t function = next;
        next = function + 1;
        if (pr_functions[function].first_statement < 0) continue; // a builtin
        runs = runs + 1;
        if (setjmp(fuzz_refused)) {
            Report(function, "stopped");
            PR_ResetInterpreter(); // a fault leaves the stacks as they were
            continue;
        }
        PR_ExecuteProgram(function);
        CheckInterpreterIdle();
        Report(function, "returned");
    }
    return 0;
}
