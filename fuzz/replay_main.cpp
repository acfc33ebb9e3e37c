// Runs one fuzz target without libFuzzer, repeatably: every file of the
// target's seed corpus, then a fixed number of inputs made from those seeds
// by a mutator with a fixed seed. Used by the normal build and CTest.
//
//   fuzz_<name>_replay [--corpus DIR] [--count N] [--seed S] [--only I] [--save FILE] [--trace]
//                      [FILE...]
//
// Files named on the command line run instead of the corpus and mutants.
// --only I runs mutant I alone; --save FILE writes the input that fails (or,
// with --only, that mutant) to FILE; --trace names each mutant before it runs
// (for faults that end the process before the input can be saved).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace
{

using Bytes = std::vector<uint8_t>;

constexpr size_t MAX_MUTANT = 8192;

const Bytes *current_input;
const char *save_path;

void SaveCurrentInput()
{
    if (!save_path || !current_input) return;
    if (FILE *f = std::fopen(save_path, "wb")) {
        std::fwrite(current_input->data(), 1, current_input->size(), f);
        std::fclose(f);
        std::fprintf(stderr, "replay: failing input written to %s\n", save_path);
    }
}

// A file that cannot be read ends the replay: counting it as passed would
// hide a mistyped name or an unreadable seed.
Bytes ReadFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
        std::exit(2);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// splitmix64: small, fast and the same on every platform.
struct Random {
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

// Bytes that parsers of this project treat specially.
const uint8_t INTERESTING[] = {0,   1,   0x7f, 0x80, 0xff, '\\', '"', ';', '\n', ' ',
                               '/', '{', '}',  '@',  '-',  '.',  '*', '#', ':'};

void Mutate(Bytes *b, const std::vector<Bytes> &seeds, Random *rng)
{
    size_t size = b->size();
    switch (rng->Below(8)) {
    case 0: // flip one bit
        if (size) (*b)[rng->Below(size)] ^= uint8_t(1u << rng->Below(8));
        break;
    case 1: // one random byte
        if (size) (*b)[rng->Below(size)] = uint8_t(rng->Next());
        break;
    case 2: { // insert random or interesting bytes
        size_t count = 1 + rng->Below(8);
        size_t at = rng->Below(size + 1);
        for (size_t i = 0; i < count; i++) {
            uint8_t v =
                rng->Below(2) ? uint8_t(rng->Next()) : INTERESTING[rng->Below(sizeof(INTERESTING))];
            b->insert(b->begin() + ptrdiff_t(at), v);
        }
        break;
    }
    case 3: { // delete a range
        if (!size) break;
        size_t at = rng->Below(size);
        size_t count = 1 + rng->Below(std::min<size_t>(size - at, 64));
        b->erase(b->begin() + ptrdiff_t(at), b->begin() + ptrdiff_t(at + count));
        break;
    }
    case 4: { // repeat a range, sometimes many times (long tokens, full buffers)
        if (!size) break;
        size_t at = rng->Below(size);
        size_t count = 1 + rng->Below(std::min<size_t>(size - at, 32));
        Bytes chunk(b->begin() + ptrdiff_t(at), b->begin() + ptrdiff_t(at + count));
        size_t times = rng->Below(4) ? 1 : 1 + rng->Below(200);
        for (size_t i = 0; i < times && b->size() < MAX_MUTANT; i++)
            b->insert(b->begin() + ptrdiff_t(at), chunk.begin(), chunk.end());
        break;
    }
    case 5: { // splice the tail of another seed
        const Bytes &other = seeds[rng->Below(seeds.size())];
        size_t at = rng->Below(size + 1);
        size_t from = rng->Below(other.size() + 1);
        b->resize(at);
        b->insert(b->end(), other.begin() + ptrdiff_t(from), other.end());
        break;
    }
    case 6: // an interesting byte in place
        if (size) (*b)[rng->Below(size)] = INTERESTING[rng->Below(sizeof(INTERESTING))];
        break;
    default: { // a 16- or 32-bit edge value in place, little-endian
        static const uint32_t values[] = {0,           1,      0x7f,   0x80,       0xff,
                                          0x7fff,      0x8000, 0xffff, 0x7fffffff, 0x80000000u,
                                          0xffffffffu, 1450,   2900};
        uint32_t v = values[rng->Below(std::size(values))];
        size_t width = rng->Below(2) ? 2 : 4;
        if (size < width) break;
        size_t at = rng->Below(size - width + 1);
        for (size_t i = 0; i < width; i++)
            (*b)[at + i] = uint8_t(v >> (8 * i));
        break;
    }
    }
    if (b->size() > MAX_MUTANT) b->resize(MAX_MUTANT);
}

Bytes MakeMutant(const std::vector<Bytes> &seeds, uint64_t seed, long index)
{
    Random rng{seed * 0x100000001b3ull + uint64_t(index)};
    Bytes b = seeds[rng.Below(seeds.size())];
    size_t rounds = 1 + rng.Below(6);
    for (size_t i = 0; i < rounds; i++)
        Mutate(&b, seeds, &rng);
    return b;
}

void Run(const Bytes &input)
{
    current_input = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    current_input = nullptr;
}

std::vector<Bytes> LoadCorpus(const std::string &dir)
{
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file()) names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    std::vector<Bytes> seeds;
    for (const auto &name : names)
        seeds.push_back(ReadFile(name));
    return seeds;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef KORVATH_FUZZ_CORPUS
    std::string corpus = KORVATH_FUZZ_CORPUS;
#else
    std::string corpus;
#endif
    long count = 2000, only = -1;
    bool trace = false;
    uint64_t seed = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--corpus" && has_value)
            corpus = argv[++i];
        else if (arg == "--count" && has_value)
            count = std::atol(argv[++i]);
        else if (arg == "--seed" && has_value)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--only" && has_value)
            only = std::atol(argv[++i]);
        else if (arg == "--save" && has_value)
            save_path = argv[++i];
        else if (arg == "--trace")
            trace = true;
        else
            files.push_back(arg);
    }
    std::atexit(SaveCurrentInput); // a fatal path that exits runs this
    fuzz_on_failure = SaveCurrentInput;
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SaveCurrentInput);

    if (!files.empty()) {
        for (const auto &name : files)
            Run(ReadFile(name));
        std::fprintf(stderr, "replay: %zu files passed\n", files.size());
        return 0;
    }

    std::vector<Bytes> seeds = LoadCorpus(corpus);
    if (seeds.empty()) {
        std::fprintf(stderr, "replay: no seeds in '%s'\n", corpus.c_str());
        return 2;
    }
    if (only >= 0) {
        Bytes mutant = MakeMutant(seeds, seed, only);
        if (save_path) {
            current_input = &mutant;
            SaveCurrentInput();
        }
        Run(mutant);
        return 0;
    }
    for (const Bytes &s : seeds)
        Run(s);
    for (long i = 0; i < count; i++) {
        if (trace) std::fprintf(stderr, "replay: mutant %ld\n", i);
        Run(MakeMutant(seeds, seed, i));
    }
    std::fprintf(stderr, "replay: %zu seeds and %ld mutants passed\n", seeds.size(), count);
    return 0;
}
