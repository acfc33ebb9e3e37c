// Maps made in code, edited lump by lump, and a level with a game program and
// an area tree for the world collision tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "level_compiler.h"
#include "support/fatal.h"
#include "progs/edict.h"
#include "world/map_format.h"
#include "world/model.h"
#include "world/world.h"

// The whole output of SV_Error: its console line, then Sys_Error's.
inline std::string SV_ErrorOutput(const std::string &message)
{
    return "SV_Error: " + message + "\nERROR: SV_Error: " + message + "\n\n";
}
#define EXPECT_SV_ERROR(statement, message) EXPECT_FATAL_OUTPUT(statement, SV_ErrorOutput(message))

std::vector<uint8_t> CompileOrFail(const LevelDescription &desc, int version = 29);

// A map file taken apart into its lumps, to be changed and put back together.
struct MapLumps {
    int32_t version = BSP_VERSION_29;
    std::vector<uint8_t> lump[HEADER_LUMPS];

    static MapLumps Split(const std::vector<uint8_t> &file);
    std::vector<uint8_t> Join() const;

    int Count(int index) const { return int(lump[index].size() / map_lump_record_size[index]); }

    // Reads record i of a lump, lets `edit` change it and writes it back.
    template <class T>
    void Edit(int index, int i, T (*read)(const uint8_t *), void (*write)(uint8_t *, const T &),
              const std::function<void(T &)> &edit)
    {
        uint8_t *p = lump[index].data() + size_t(i) * map_lump_record_size[index];
        T record = read(p);
        edit(record);
        write(p, record);
    }
    template <class T> void Append(int index, void (*write)(uint8_t *, const T &), const T &record)
    {
        size_t at = lump[index].size();
        lump[index].resize(at + map_lump_record_size[index]);
        write(lump[index].data() + at, record);
    }
};

// One textured square face, 64 units on a side, on plane 0 of the map: four
// vertexes, four edges and surface edges, texture "wall" (16 x 16, unless
// given), one texture info, the face with light data and one mark surface
// that leaf 1 uses.
void AddSquareFace(MapLumps &map);
// A textures lump of the named textures, each 16 x 16 (width and height as given).
std::vector<uint8_t> TexturesLump(const std::vector<std::string> &names, uint32_t width = 16,
                                  uint32_t height = 16);

// Memory, file system on a fresh base directory and model table started clean.
class MapTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes <base>/mp/<name> (name like "maps/x.bsp").
    void WriteGameFile(const std::string &name, const std::vector<uint8_t> &bytes);
    // Writes the map and loads it with crash = 1.
    model_t *LoadMap(const std::string &name, const std::vector<uint8_t> &bytes);

    std::string base_dir;
};

// A level: the map loaded as the world model with its submodels in sv.models,
// a small game program with touch functions, the edict table and the area tree.
class LevelTest : public MapTest
{
  protected:
    void SetUp() override;
    void StartLevel(const std::vector<uint8_t> &map_bytes);

    // A new entity with a box at an origin, linked without firing triggers.
    edict_t *Spawn(int solid, const vec3 &origin, const vec3 &mins, const vec3 &maxs);
    // The program function "touch_record": records (self, other, time) and then
    // runs on_touch, if set.
    int32_t TouchFunction() const;

    struct touch_call_t {
        edict_t *self;
        edict_t *other;
        float time;
    };
    static std::vector<touch_call_t> touches;
    static std::function<void(edict_t *self, edict_t *other)> on_touch;

    model_t *world = nullptr;
};

inline vec3 V(float x, float y, float z)
{
    return vec3{{x, y, z}};
}
vec3 &EntVec(edict_t *e, int slot);
float &EntFloat(edict_t *e, int slot);
