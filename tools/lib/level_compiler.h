// The level compiler: a text description of boxes and entities in, a BSP map
// file out. Usable as a library so that tests build the maps they need in code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world/map_format.h"

// Coordinates of a box are whole units within what the wire carries.
constexpr int LEVEL_COORD_MIN = -4096;
constexpr int LEVEL_COORD_MAX = 4095;
// Precache index 1 is the world, 2..255 its submodels.
constexpr int LEVEL_MAX_BRUSH_ENTITIES = 254;
constexpr size_t LEVEL_MAX_KEY = 63;
constexpr size_t LEVEL_MAX_VALUE = 1023;

// An axis-aligned box from mins to maxs with one contents value (CONTENTS_SOLID,
// _WATER, _SLIME, _LAVA or _SKY). A point p is inside when mins <= p < maxs.
struct LevelBox {
    int32_t contents;
    int32_t mins[3];
    int32_t maxs[3];
    int line = 0; // source line, 0 when built in code
};

using LevelKeys = std::vector<std::pair<std::string, std::string>>;

// A point entity (no boxes) or a brush entity (its boxes become submodel "*N").
struct LevelEntity {
    LevelKeys keys;
    bool brush = false;
    std::vector<LevelBox> boxes;
    int line = 0;
};

struct LevelDescription {
    LevelKeys worldspawn; // without "classname", which the compiler writes first
    std::vector<LevelBox> world_boxes;
    std::vector<LevelEntity> entities; // in file order
};

struct LevelCompileOptions {
    int32_t version = 29; // 29 or 30
};

// Builds descriptions in code:
//   LevelBuilder().Box(CONTENTS_SOLID, {-64,-64,-16},
//   {64,64,0}).Entity({{"classname","x"}}).Build()
struct LevelBuilder {
    LevelDescription desc;
    LevelBuilder &World(const std::string &key, const std::string &value);
    LevelBuilder &Box(int32_t contents, std::initializer_list<int32_t> mins,
                      std::initializer_list<int32_t> maxs);
    // A hollow room: six solid slabs of the given thickness around the open box mins..maxs.
    LevelBuilder &Room(std::initializer_list<int32_t> mins, std::initializer_list<int32_t> maxs,
                       int32_t thickness);
    LevelBuilder &Entity(LevelKeys keys);
    LevelBuilder &Brush(LevelKeys keys, std::vector<LevelBox> boxes);
    LevelDescription Build() const { return desc; }
};
LevelBox Level_MakeBox(int32_t contents, std::initializer_list<int32_t> mins,
                       std::initializer_list<int32_t> maxs);

// Parses the description text; file_name prefixes error messages ("file:line: message").
// On failure returns false, sets *error and leaves *out unspecified.
bool ParseLevel(std::string_view text, std::string_view file_name, LevelDescription *out,
                std::string *error);

// Checks a description (also done by ParseLevel and CompileLevel): coordinates, box extents,
// keys, class names and limits. Messages name file_name:line where the item has a line.
bool ValidateLevel(const LevelDescription &desc, std::string_view file_name, std::string *error);

// Compiles a valid description to map file bytes; on failure an empty vector and *error set.
std::vector<uint8_t> CompileLevel(const LevelDescription &desc, const LevelCompileOptions &options,
                                  std::string *error);

// A map file from its lumps: the header, then each lump at a 4-byte boundary in lump order.
std::vector<uint8_t> Map_JoinLumps(int32_t version,
                                   const std::vector<uint8_t> (&lumps)[HEADER_LUMPS]);

// The entity text written to the entities lump (NUL-terminated in the lump).
std::string Level_EntityText(const LevelDescription &desc);

// The command-line front end: korvath-mapc INPUT -o OUTPUT [--version 30]. Returns the exit
// status; messages go to the given streams.
int LevelCompiler_Main(int argc, const char *const *argv, std::FILE *out, std::FILE *err);
