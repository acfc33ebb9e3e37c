// korvath-keygen -o FILE: writes fresh key material for verified clients.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/args.h"
#include "key_generator.h"

int main(int argc, char **argv)
{
    if (COM_AskedForHelp(argc, argv)) {
        printf("usage: korvath-keygen -o FILE\n"
               "Writes fresh key material for verified clients into FILE (mode 0600); the\n"
               "server reads it as keys.txt of its base directory or through -keyfile.\n");
        return 0;
    }
    std::string output;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else {
            fprintf(stderr, "usage: korvath-keygen -o FILE\n");
            return 2;
        }
    }
    if (output.empty()) {
        fprintf(stderr, "usage: korvath-keygen -o FILE\n");
        return 2;
    }
    key_material_t material;
    if (!Key_Generate(&material)) {
        fprintf(stderr, "korvath-keygen: the cipher library cannot be used\n");
        return 1;
    }
    std::string error;
    bool written = Key_WriteFile(output, material, &error);
    memset(&material, 0, sizeof(material));
    if (!written) {
        fprintf(stderr, "korvath-keygen: %s\n", error.c_str());
        return 1;
    }
    printf("Wrote key material to %s.\n", output.c_str());
    return 0;
}
