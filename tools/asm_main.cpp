// korvath-asm INPUT -o OUTPUT: assembles a game program and says what it wrote.
// On a source error it prints file:line: message, writes nothing and exits
// with status 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/args.h"
#include "program_assembler.h"

int main(int argc, char **argv)
{
    if (COM_AskedForHelp(argc, argv)) {
        std::printf("usage: korvath-asm INPUT -o OUTPUT\n"
                    "Assembles the game program INPUT (assembly text) into the program file "
                    "OUTPUT.\n");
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
    if (!input || !output || bad) {
        std::fprintf(stderr, "usage: korvath-asm INPUT -o OUTPUT\n");
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot open\n", input);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();
    std::vector<uint8_t> bytes;
    std::string error;
    if (!AssembleProgram(source.str(), input, &bytes, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Written to a temporary name first, so that a failed write leaves no partial program.
    std::string temporary = std::string(output) + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out || std::rename(temporary.c_str(), output) != 0) {
        std::remove(temporary.c_str());
        std::fprintf(stderr, "%s: cannot write\n", output);
        return 1;
    }
    std::printf("%s: %zu bytes\n", output, bytes.size());
    return 0;
}
