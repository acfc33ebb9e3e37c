// Statements per second of the game program interpreter on four workloads,
// with the same algorithms in Lua 5.4 measured in the same run as the
// reference (an external lua5.4 process that times only its workload loop).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/hunk.h"
#include "program_builder.h"
#include "progs/level_state.h"
#include "progs/progs.h"

namespace
{

// Loop iterations per top-level call: every call stays under the runaway limit.
constexpr int LOOP_ITERATIONS = 5000;
// Passed to the Lua script and used again as the divisor in BM_Lua, so both must stay the same
// number. It equals 1000 interpreter calls of LOOP_ITERATIONS each.
constexpr int LUA_ITERATIONS = 5000000;

// Holds what BM_Korvath needs after the load: the function to execute and the global offset of the
// counter it zeroes before each call.
struct workload_t {
    const char *name;
    int function;
    uint16_t counter, limit;
};

// Closes a loop whose test comes after the body. With the counter at 0 on entry, i reaches 5000 at
// the end of pass 5000, the comparison fails and OP_DONE ends the function. Nothing in the program
// resets i; the caller must.
uint16_t LoopTail(ProgramBuilder &p, int loop_start, uint16_t *counter, uint16_t *limit)
{
    *counter = p.Global("i", ev_float);
    *limit = p.Float(LOOP_ITERATIONS);
    uint16_t one = p.Float(1), cond = p.Global("cond", ev_float);
    p.Op(OP_ADD_F, *counter, one, *counter);
    p.Op(OP_LT, *counter, *limit, cond);
    // The jump is relative to this statement. In arith it is the seventh statement of the loop, so
    // the offset is -6, stored as 65530 in the unsigned operand.
    p.Op(OP_IF, cond, uint16_t(loop_start - p.Here()));
    p.Op(OP_DONE);
    return one;
}

// x = x * 1.0001 + 0.5; y = y - x / 3
workload_t BuildArith(ProgramBuilder &p)
{
    // These globals keep their values between calls, since BM_Korvath resets only the counter; x
    // and y go on from where the last call left them.
    uint16_t x = p.Float(1), y = p.Global("y", ev_float), t = p.Global("t", ev_float),
             k = p.Float(1.0001f), half = p.Float(0.5f), three = p.Float(3);
    workload_t w{"arith", p.Function("arith"), 0, 0};
    int start = p.Here();
    p.Op(OP_MUL_F, x, k, t);
    p.Op(OP_ADD_F, t, half, x);
    p.Op(OP_DIV, x, three, t);
    p.Op(OP_SUB_F, y, t, y);
    LoopTail(p, start, &w.counter, &w.limit);
    return w;
}

// v = v + d * s; if v . d > 1e6 then v = v * 0.5
workload_t BuildVector(ProgramBuilder &p)
{
    // Each pass adds 0.25 * (1 + 4 + 9) = 3.5 to the dot product, so the limit of 1e6 is first
    // crossed after about 285,715 passes, in the 58th call. The halving then keeps v bounded.
    uint16_t v = p.Vector(0, 0, 0), d = p.Vector(1, 2, 3), s = p.Float(0.25f),
             t = p.Global("t", ev_vector), dot = p.Global("dot", ev_float), big = p.Float(1000000),
             half = p.Float(0.5f), c = p.Global("c", ev_float);
    workload_t w{"vector", p.Function("vector"), 0, 0};
    int start = p.Here();
    p.Op(OP_MUL_VF, d, s, t);
    p.Op(OP_ADD_V, v, t, v);
    p.Op(OP_MUL_V, v, d, dot);
    p.Op(OP_GT, dot, big, c);
    // An offset of 1 would be the next statement, so 2 skips just the halving.
    p.Op(OP_IFNOT, c, 2);
    p.Op(OP_MUL_VF, v, half, v);
    LoopTail(p, start, &w.counter, &w.limit);
    return w;
}

// s = add3(s, i, 1) with add3(a, b, c) { t = a + b; t = t + c; return t }
workload_t BuildCalls(ProgramBuilder &p)
{
    // The three one-slot parameters are locals 0 to 2, and the one extra slot, t, is local 3.
    int add3 = p.Function("add3", {1, 1, 1}, 1);
    p.Op(OP_ADD_F, p.Local(0), p.Local(1), p.Local(3));
    p.Op(OP_ADD_F, p.Local(3), p.Local(2), p.Local(3));
    p.Op(OP_RETURN, p.Local(3));
    uint16_t ref = p.FunctionConst(add3), s = p.Global("s", ev_float), one = p.Float(1);
    workload_t w{"calls", p.Function("calls"), 0, 0};
    int start = p.Here();
    // The next global created gets this offset, and LoopTail creates i first. No global or
    // constant may be added between here and LoopTail, or add3 would receive that value instead of
    // the counter.
    uint16_t counter_slot = uint16_t(p.image.globals.size()); // the counter LoopTail makes
    p.Op(OP_STORE_F, s, OFS_PARM(0));
    p.Op(OP_STORE_F, counter_slot, OFS_PARM(1));
    p.Op(OP_STORE_F, one, OFS_PARM(2));
    p.Op(OP_CALL3, ref);
    p.Op(OP_STORE_F, OFS_RETURN, s);
    LoopTail(p, start, &w.counter, &w.limit);
    return w;
}

// e.health = e.health + 1; e.origin = e.origin + e.velocity
workload_t BuildFields(ProgramBuilder &p)
{
    // The entity reference is unknown while the program is being built; LoadWorkload finds this
    // global by its name and fills it in after loading.
    uint16_t ent = p.Global("ent", ev_entity), health = p.FieldConst(FIELD_HEALTH),
             origin = p.FieldConst(FIELD_ORIGIN), velocity = p.FieldConst(FIELD_VELOCITY),
             t = p.Global("t", ev_float), one = p.Float(1), ptr = p.Global("p", ev_pointer),
             o = p.Global("o", ev_vector), v = p.Global("v", ev_vector);
    workload_t w{"fields", p.Function("fields"), 0, 0};
    int start = p.Here();
    p.Op(OP_LOAD_F, ent, health, t);
    p.Op(OP_ADD_F, t, one, t);
    // Loads copy a field into a global, so writing back needs a pointer to the field itself. The
    // pointer is made again for origin below because p still refers to health.
    p.Op(OP_ADDRESS, ent, health, ptr);
    p.Op(OP_STOREP_F, t, ptr);
    p.Op(OP_LOAD_V, ent, origin, o);
    p.Op(OP_LOAD_V, ent, velocity, v);
    p.Op(OP_ADD_V, o, v, o);
    p.Op(OP_ADDRESS, ent, origin, ptr);
    p.Op(OP_STOREP_V, o, ptr);
    LoopTail(p, start, &w.counter, &w.limit);
    return w;
}

using builder_fn = workload_t (*)(ProgramBuilder &);

std::vector<uint8_t> memory_block(32 << 20);

workload_t LoadWorkload(builder_fn build)
{
    // The memory manager is set up once; later loads rewind the hunk to this mark, which drops the
    // previous program, so only one workload is loaded at a time.
    static int32_t start_mark = -1;
    if (start_mark < 0) {
        Memory_Init(memory_block.data(), int32_t(memory_block.size()));
        start_mark = Hunk_LowMark();
    }
    Hunk_FreeToLowMark(start_mark);
    sv = level_state_t{};
    ProgramBuilder p;
    workload_t w = build(p);
    std::vector<uint8_t> bytes = p.Bytes();
    // The vector is gone when this function returns, so the image is copied to the hunk, where it
    // stays until the next load.
    auto *file = static_cast<uint8_t *>(Hunk_Alloc(int32_t(bytes.size()), "progs"));
    std::copy(bytes.begin(), bytes.end(), file);
    PR_LoadProgsFromMemory("progs.dat", file, int32_t(bytes.size()));
    ED_AllocTable();
    // One entity beyond the world and the clients, for the fields workload to work on.
    sv.num_edicts = FIRST_FREE_EDICT + 1;
    sv.state = ss_active;
    edict_t *e = EDICT_NUM(FIRST_FREE_EDICT);
    ED_Vector(e, FIELD_VELOCITY)[0] = 1;
    ED_Vector(e, FIELD_VELOCITY)[1] = 2;
    ED_Vector(e, FIELD_VELOCITY)[2] = 3;
    // Only the fields workload defines this global; for the others the lookup finds nothing and
    // the step is skipped.
    if (program_def_t *ent = ED_FindGlobal("ent")) PR_GlobalInt(ent->ofs) = REF_FROM_EDICT(e);
    return w;
}

// Processor time of this thread, as os.clock() gives the Lua side its
// process's: time spent waiting for a processor on a loaded machine counts
// on neither side.
double ProcessorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Adds up the statement counts of all functions, so add3 counts towards the calls workload.
// Reading also clears them: a second call in a row returns 0.
int64_t StatementsRun()
{
    int64_t total = 0;
    for (int32_t i = 0; i < pr_num_functions; i++) {
        total += pr_functions[i].profile;
        pr_functions[i].profile = 0;
    }
    return total;
}

// Counting and timing are separate: one untimed call gives the statements per call, which is then
// multiplied by the number of timed calls. For arith that is about 7 per pass, four in the body
// and three in the loop tail.
void BM_Korvath(benchmark::State &state, builder_fn build)
{
    workload_t w = LoadWorkload(build);
    PR_GlobalFloat(w.counter) = 0;
    PR_ExecuteProgram(w.function);
    const int64_t per_call = StatementsRun();
    const double start = ProcessorSeconds();
    for (auto _ : state) {
        // Without this reset i would still be 5000, and the call would end after a single pass.
        PR_GlobalFloat(w.counter) = 0;
        PR_ExecuteProgram(w.function);
    }
    const double elapsed = ProcessorSeconds() - start;
    StatementsRun();
    state.counters["statements/s"] = benchmark::Counter(
        double(per_call) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["statements/iter"] = double(per_call) / LOOP_ITERATIONS;
    // Per loop iteration of the algorithm, comparable with the Lua figure.
    state.counters["ns/iter"] = elapsed * 1e9 / (double(state.iterations()) * LOOP_ITERATIONS);
}

void BM_Lua(benchmark::State &state, const char *workload)
{
    // The shell's own complaint about a missing lua5.4 is discarded too; the failure shows up
    // below as output without a number.
    std::string command = std::string("lua5.4 ") + KORVATH_BENCH_DIR + "/lua/workloads.lua " +
                          workload + " " + std::to_string(LUA_ITERATIONS) + " 2>/dev/null";
    double seconds_total = 0;
    for (auto _ : state) {
        FILE *pipe = popen(command.c_str(), "r");
        // A negative value stands for every failure, whether the pipe did not open or no number
        // was read, so one test below covers them.
        double seconds = -1;
        if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
        if (pipe) pclose(pipe);
        if (seconds <= 0) {
            state.SkipWithError("lua5.4 did not run (install it with `make deps`)");
            break;
        }
        // Reports the time the script measured for its loop, which leaves process start-up out of
        // the result.
        state.SetIterationTime(seconds);
        seconds_total += seconds;
    }
    // For example, three runs of 0.1 s each give 0.3e9 / (3 * 5000000) = 20 ns per iteration.
    if (state.iterations() > 0)
        state.counters["ns/iter"] =
            seconds_total * 1e9 / (double(state.iterations()) * LUA_ITERATIONS);
}

// Each name is used three times: in the benchmark names, as the argument that selects the Lua
// workload, and as the key for the comparison.
const std::pair<const char *, builder_fn> workloads[] = {
    {"arith", BuildArith}, {"vector", BuildVector}, {"calls", BuildCalls}, {"fields", BuildFields}};

// Keeps the per-iteration figures and prints the comparison after the run.
// With --benchmark_repetitions the median of the repetitions is compared.
class ComparisonReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // Single runs are stored first under the run name; the median arrives later under the
            // same name and replaces them. Other aggregates, such as the standard deviation, must
            // not overwrite it.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("ns/iter");
            if (it != run.counters.end() && !run.error_occurred)
                ns_per_iter[run.run_name.str()] = double(it->second);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintComparison()
    {
        std::printf("\n%-8s %14s %14s %12s\n", "workload", "korvath ns/it", "lua ns/it",
                    "lua/korvath");
        // A side that was filtered out or failed reads as 0, which prints n/a instead of dividing
        // by it.
        for (const auto &[name, build] : workloads) {
            (void)build;
            double ours = Find(std::string("korvath/") + name);
            double lua = Find(std::string("lua/") + name);
            if (ours > 0 && lua > 0)
                std::printf("%-8s %14.2f %14.2f %12.2f\n", name, ours, lua, lua / ours);
            else
                std::printf("%-8s %14.2f %14s %12s\n", name, ours, "n/a", "n/a");
        }
    }

  private:
    double Find(const std::string &prefix)
    {
        // Recorded names can carry suffixes such as the fixed iteration count, hence the prefix
        // match. The first match wins, so no workload name should be the beginning of another.
        for (const auto &[name, value] : ns_per_iter)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
    std::map<std::string, double> ns_per_iter;
};

} // namespace

int main(int argc, char **argv)
{
    for (const auto &[name, build] : workloads)
        benchmark::RegisterBenchmark((std::string("korvath/") + name).c_str(), BM_Korvath, build);
    for (const auto &[name, build] : workloads) {
        (void)build;
        // Manual time is required for SetIterationTime to count. The iteration count is fixed
        // because each iteration starts a whole Lua process.
        benchmark::RegisterBenchmark((std::string("lua/") + name).c_str(), BM_Lua, name)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    ComparisonReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which is what fills the reporter's figures.
    reporter.PrintComparison();
    benchmark::Shutdown();
    return 0;
}
