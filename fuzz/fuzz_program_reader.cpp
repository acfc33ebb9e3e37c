// The program file reader of the disassembler over any bytes: a file is
// refused with a reason or printed, never read outside its tables.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "program_disassembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    std::string text, error;
    if (!DisassembleProgram(bytes, &text, &error)) FUZZ_CHECK(!error.empty());
    return 0;
}
