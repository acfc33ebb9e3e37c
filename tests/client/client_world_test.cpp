// What the client makes of the world it was sent: the summary it prints for
// watching, and the map checksum it names from its own copy of the map.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/checksum.h"
#include "map_checksum.h"
#include "world_summary.h"
#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

class ClientWorldTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The state lives on the heap and is cleared before each test, so every summary starts
        // without a valid frame.
        cl = std::make_unique<cl_state_t>();
        CL_ClearState(cl.get());
    }
    std::unique_ptr<cl_state_t> cl;
};

TEST_F(ClientWorldTest, SummaryShowsPlayersAndVisibleEntities)
{
    EXPECT_EQ(CL_WorldSummary(cl.get()), "no world update yet\n");
    cl->server.level_name = "Arena";
    cl->server.player_slot = 1;
    std::snprintf(cl->players[1].userinfo, sizeof(cl->players[1].userinfo), "\\name\\bot");
    // The summary shows the frame named by valid_sequence, so slot, sequence number and
    // valid_sequence all have to say 9.
    cl_frame_t &frame = cl->frames[9];
    frame.sequence = 9;
    frame.valid = true;
    frame.entities.num_entities = 3;
    frame.players[1].present = true;
    frame.players[1].origin[0] = 64;
    frame.players[1].origin[2] = -24.5f;
    frame.players[4].present = true;
    // Bit 9 marks the player as dead. Player 4 also has no userinfo, which is why a question mark
    // stands in for the name.
    frame.players[4].bits = 1 << 9;
    cl->valid_sequence = 9;
    EXPECT_EQ(CL_WorldSummary(cl.get()),
              "frame 9: 3 entities visible, 0 nails, level \"Arena\"\n"
              "  player  1 bot             at     64.0      0.0    -24.5  (you)\n"
              "  player  4 ?               at      0.0      0.0      0.0  dead\n");
}

TEST_F(ClientWorldTest, MapChecksumFromTheGameDirectoryOrBase1)
{
    const fs::path base = MakeTempDirectory("client-map");
    // Only base1 is created. The server's game directory "mp" does not exist yet, so finding e.bsp
    // proves the fallback.
    fs::create_directories(base / "base1/maps");
    // A map of empty lumps: checksum2 XORs the digests of eleven empty lumps.
    std::ofstream(base / "base1/maps/e.bsp", std::ios::binary)
        << std::string("\x1e\0\0\0", 4) << std::string(15 * 8, '\0');
    std::ofstream(base / "base1/maps/junk.bsp") << "not a map";

    cl->server.game_dir = "mp";
    // The map is the model at index 1; index 0 stays empty.
    cl->model_list = {"", "maps/e.bsp"};
    std::string note;
    int32_t checksum = 0;
    EXPECT_TRUE(CL_LocalMapChecksum(base, *cl, &checksum, &note));
    // Equal digests cancel in pairs under XOR, and eleven is odd, so exactly one digest of an
    // empty lump remains.
    EXPECT_EQ(checksum, int32_t(COM_BlockDigest32(nullptr, 0)));

    // The last two names are refused for their form, before it matters whether a file is there:
    // "../base1/maps/e.bsp" would lead to the map that was just read successfully.
    const std::pair<const char *, const char *> refusals[] = {
        {"maps/none.bsp", "no copy of maps/none.bsp under "},
        {"maps/junk.bsp", "junk.bsp is not a map file"},
        {"../base1/maps/e.bsp", "the server named no usable map"},
        {"/etc/passwd", "the server named no usable map"},
    };
    for (const auto &[name, expected] : refusals) {
        SCOPED_TRACE(name);
        cl->model_list[1] = name;
        // Emptied so that the message of the previous case cannot satisfy the check below.
        note.clear();
        EXPECT_FALSE(CL_LocalMapChecksum(base, *cl, &checksum, &note));
        // Searched for anywhere in the note, since the messages can contain the path of the
        // temporary directory.
        EXPECT_NE(note.find(expected), std::string::npos) << note;
    }

    // A fetched map is kept in the server's game directory, and found there next time.
    cl->model_list[1] = "maps/got.bsp";
    std::vector<uint8_t> map(124, 0);
    // 30 is the version in the first byte of a little-endian number; with the zeros behind it this
    // is the same 124-byte map as e.bsp.
    map[0] = 30;
    ASSERT_TRUE(CL_SaveMap(base, *cl, "maps/got.bsp", map, &note)) << note;
    // Neither "mp" nor its maps directory existed before, so saving has to create them.
    EXPECT_TRUE(fs::exists(base / "mp/maps/got.bsp"));
    EXPECT_TRUE(CL_LocalMapChecksum(base, *cl, &checksum, &note));
    EXPECT_FALSE(CL_SaveMap(base, *cl, "../evil.bsp", map, &note));
    // From the game directory "mp" the refused name would have led to this place, one level up.
    EXPECT_FALSE(fs::exists(base / "evil.bsp"));
    fs::remove_all(base);
}

} // namespace
