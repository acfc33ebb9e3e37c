// The level compiler's parser over any text; a description that parses and
// is small is compiled too (compiling grows with the number of boxes). A
// compile of a valid description either gives map bytes or says why not.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "level_compiler.h"

namespace
{

constexpr size_t COMPILE_BOX_LIMIT = 8;
constexpr size_t COMPILE_ENTITY_LIMIT = 16;

size_t BoxCount(const LevelDescription &desc)
{
    size_t count = desc.world_boxes.size();
    for (const LevelEntity &e : desc.entities)
        count += e.boxes.size();
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    LevelDescription desc;
    std::string error;
    if (!ParseLevel(text, "fuzz.lvl", &desc, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(ValidateLevel(desc, "fuzz.lvl", &error));
    Level_EntityText(desc);
    if (BoxCount(desc) > COMPILE_BOX_LIMIT || desc.entities.size() > COMPILE_ENTITY_LIMIT) return 0;
    LevelCompileOptions options;
    options.version = size % 2 ? 30 : 29;
    std::vector<uint8_t> bytes = CompileLevel(desc, options, &error);
    FUZZ_CHECK(!bytes.empty() || !error.empty());
    return 0;
}
