// korvath-disasm INPUT [-o OUTPUT]: prints a game program file as assembly
// text, to standard output or to OUTPUT (and then says what it wrote).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/args.h"
#include "program_disassembler.h"

int main(int argc, char **argv)
{
    if (COM_AskedForHelp(argc, argv)) {
        std::printf("usage: korvath-disasm INPUT [-o OUTPUT]\n"
                    "Prints the game program file INPUT as assembly text, on standard output "
                    "or into OUTPUT.\n");
        return 0;
    }
    const char *input = nullptr, *output = nullptr;
    bool bad = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (!input && argv[i][0] != '-')
            input = argv[i];
        else
            bad = true;
    }
    if (!input || bad) {
        std::fprintf(stderr, "usage: korvath-disasm INPUT [-o OUTPUT]\n");
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", input);
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::string text, error;
    if (!DisassembleProgram(bytes, &text, &error)) {
        std::fprintf(stderr, "%s: %s\n", input, error.c_str());
        return 1;
    }
    if (!output) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", output);
        return 1;
    }
    std::printf("%s: %zu bytes of assembly text\n", output, text.size());
    return 0;
}
