// The demo level, compiled and loaded by the server's own map loader.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "level_compiler.h"
#include "support/core_fixture.h"
#include "world/map_format.h"
#include "world/model.h"
#include "world/world.h"

namespace
{

// Reads the level source and compiles it in memory, so the tests need no .bsp on disk. The checks
// are EXPECT rather than ASSERT because ASSERT can only return from a void function; after a
// failure the function carries on and may return an empty vector.
std::vector<uint8_t> CompileDemo()
{
    std::string path = std::string(KORVATH_SOURCE_DIR) + "/demo/maps/start.lvl";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    LevelDescription desc;
    std::string error;
    EXPECT_TRUE(ParseLevel(text.str(), path, &desc, &error)) << error;
    std::vector<uint8_t> bytes = CompileLevel(desc, {}, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

class DemoLevelLoad : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        Mod_Reset();
        Mod_Init();
    }
    void TearDown() override { Mod_Reset(); }
};

// Starts at the hull's own first clipnode, so the same helper serves both the world and the door.
int32_t Contents(model_t *m, int hull, float x, float y, float z)
{
    return SV_HullPointContents(&m->hulls[hull], m->hulls[hull].first_clipnode, vec3{{x, y, z}});
}

} // namespace

TEST_F(DemoLevelLoad, LoadsWithItsDoorPoolAndSeparateRooms)
{
    std::vector<uint8_t> bytes = CompileDemo();
    model_t *world = Mod_ForName("maps/start.bsp");
    world->needs_load = 0; // as the load by name does before it reads the file
    Mod_LoadBrushModel(world, bytes.data(), int32_t(bytes.size()));

    ASSERT_EQ(world->num_submodels, 2);
    model_t *door = Mod_ForName("*1");
    EXPECT_EQ(door->needs_load, 0);
    EXPECT_EQ(door->mins[0], -65.0f); // the door's box, widened by the loader
    EXPECT_EQ(door->maxs[2], 257.0f);
    ASSERT_NE(world->entity_text, nullptr);
    EXPECT_NE(std::strstr(world->entity_text, "\"model\" \"*1\""), nullptr);

    EXPECT_EQ(Contents(world, 0, 700, 0, -64), CONTENTS_WATER);
    EXPECT_EQ(Contents(world, 0, -640, 0, 24), CONTENTS_EMPTY);
    // A player standing on the floor at a spawn point fits; one unit lower it does not.
    EXPECT_EQ(Contents(world, 1, -640, 0, 24), CONTENTS_EMPTY);
    // The player's box reaches 24 units below its origin, so with the floor at 0 an origin of 23
    // puts its bottom at -1.
    EXPECT_EQ(Contents(world, 1, -640, 0, 23), CONTENTS_SOLID);
    EXPECT_EQ(Contents(door, 1, 0, 0, 100), CONTENTS_SOLID);
    EXPECT_EQ(Contents(door, 1, 0, 40, 100), CONTENTS_EMPTY);

    bsp_leaf_t *a = Mod_PointInLeaf(vec3{{-900, -400, 64}}, world);
    bsp_leaf_t *b = Mod_PointInLeaf(vec3{{900, 400, 64}}, world);
    int32_t a_num = int32_t(a - world->leafs), b_num = int32_t(b - world->leafs);
    // Leaf 0 is the shared solid leaf and has no visibility bit, so both numbers must be above 0
    // before 1 is subtracted from them.
    ASSERT_GT(a_num, 0);
    ASSERT_GT(b_num, 0);
    uint8_t *row = Mod_LeafVisRow(a, world);
    // Bit i of a row stands for leaf i + 1: leaf 10 is bit 9, which is byte 1, mask 2. A leaf sees
    // itself, but not the one in the other room.
    EXPECT_TRUE(row[(a_num - 1) >> 3] & (1 << ((a_num - 1) & 7)));
    EXPECT_FALSE(row[(b_num - 1) >> 3] & (1 << ((b_num - 1) & 7)));
}
