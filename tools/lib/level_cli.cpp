// korvath-mapc: compiles a level description file into a map file.
#include "level_compiler.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

const char *const usage_text =
    "usage: korvath-mapc INPUT -o OUTPUT [--version 29|30]\n"
    "\n"
    "Compiles a level description into a BSP map file (version 29 unless --version 30).\n"
    "Nothing is written when the description has an error.\n"
    "\n"
    "Description format (one statement after another; '#' starts a comment):\n"
    "  box CONTENTS minx miny minz maxx maxy maxz\n"
    "      a world box; CONTENTS is solid, water, slime, lava or sky; whole numbers in\n"
    "      -4096..4095, each min below its max. Where boxes overlap, solid wins, then sky,\n"
    "      lava, slime, water. Inside the bounds of all world boxes a point in no box is\n"
    "      empty; everything outside those bounds is solid.\n"
    "  worldspawn { \"key\" \"value\" ... }\n"
    "      keys of the world entity (its classname is always worldspawn)\n"
    "  entity { \"classname\" \"NAME\" \"key\" \"value\" ... }\n"
    "      a point entity\n"
    "  brush { \"classname\" \"NAME\" \"key\" \"value\" ... box CONTENTS ... }\n"
    "      a brush entity; its boxes become submodel \"*1\", \"*2\", ... in file order and\n"
    "      the compiler adds its \"model\" key\n";

// Appends the file to *out in binary mode, so the bytes reach the parser unchanged on platforms
// that translate line ends. An empty file reads successfully; it is ValidateLevel that later
// rejects it for having no world boxes.
bool ReadFile(const char *path, std::string *out)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        out->append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, so the stream's error flag has
    // to tell them apart, and it must be read before fclose.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Writes through a temporary file renamed into place, so a failed write leaves no output.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::string temp = path + ".tmp";
    std::FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered bytes, so its failure counts as a failed write. It stands on the
    // left of && so that the file is closed even after a short fwrite.
    ok = std::fclose(f) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// Returns 2 for a bad command line, which callers can tell from the 1 given when reading,
// compiling or writing fails.
int Usage(std::FILE *err, const char *message)
{
    std::fprintf(err, "korvath-mapc: %s\n%s", message, usage_text);
    return 2;
}

} // namespace

// Runs in stages: arguments, read, parse, compile, write. The output path is first touched after
// CompileLevel has returned bytes, so an error in the description leaves an existing output file
// as it was.
int LevelCompiler_Main(int argc, const char *const *argv, std::FILE *out, std::FILE *err)
{
    const char *input = nullptr;
    const char *output = nullptr;
    LevelCompileOptions options;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(usage_text, out);
            return 0;
        }
        // An option given as the last argument has no value, fails the i + 1 < argc test and falls
        // through to the "unexpected argument" branch because it starts with '-'.
        if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
            output = argv[++i];
        } else if (!std::strcmp(argv[i], "--version") && i + 1 < argc) {
            const char *v = argv[++i];
            if (!std::strcmp(v, "29"))
                options.version = 29;
            else if (!std::strcmp(v, "30"))
                options.version = 30;
            else
                return Usage(err, "--version takes 29 or 30");
        } else if (argv[i][0] == '-' || input) {
            // A second input name also ends up here. The temporary string lives until the call
            // returns, so its c_str() stays valid for Usage.
            return Usage(err, (std::string("unexpected argument ") + argv[i]).c_str());
        } else {
            input = argv[i];
        }
    }
    if (!input || !output) return Usage(err, "an input file and -o OUTPUT are needed");

    std::string text;
    if (!ReadFile(input, &text)) {
        std::fprintf(err, "%s: cannot read file\n", input);
        return 1;
    }
    LevelDescription desc;
    std::string error;
    if (!ParseLevel(text, input, &desc, &error)) {
        std::fprintf(err, "%s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes = CompileLevel(desc, options, &error);
    // An empty vector is the failure signal; a finished file holds at least its header.
    // ParseLevel's messages already carry the file name, while this one needs the input name put
    // in front.
    if (bytes.empty()) {
        std::fprintf(err, "%s: %s\n", input, error.c_str());
        return 1;
    }
    if (!WriteFile(output, bytes)) {
        std::fprintf(err, "%s: cannot write file\n", output);
        return 1;
    }
    std::fprintf(out, "%s: %zu bytes, version %d\n", output, bytes.size(), int(options.version));
    return 0;
}
