// The program assembler over any source text. What it assembles must
// disassemble, and the text that gives must assemble back to the same bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "program_assembler.h"
#include "program_disassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string source(reinterpret_cast<const char *>(data), size);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!AssembleProgram(source, "fuzz.kasm", &bytes, &error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(bytes.empty());
        return 0;
    }
    std::string text;
    bool disassembled = DisassembleProgram(bytes, &text, &error);
    if (!disassembled) std::fprintf(stderr, "disassembler: %s\n", error.c_str());
    FUZZ_CHECK(disassembled);

    std::vector<uint8_t> again;
    bool reassembled = AssembleProgram(text, "fuzz.kasm", &again, &error);
    if (!reassembled) std::fprintf(stderr, "reassembly: %s\n", error.c_str());
    FUZZ_CHECK(reassembled);
    FUZZ_CHECK(again == bytes);
    return 0;
}
