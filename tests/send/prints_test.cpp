// Prints by message level, broadcast command text and the operator's "map".
#include <cstring>

#include "clients/server_static.h"
#include "common/hunk.h"
#include "console/command_table.h"
#include "support/level_fixture.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "support/core_fixture.h"

namespace
{

std::string Bytes(const msgbuf_t &b)
{
    // The length is given explicitly because messages contain zero bytes, which would end a plain
    // C string early.
    return std::string(reinterpret_cast<const char *>(b.data), size_t(b.cursize));
}
std::string Reliable(int slot)
{
    return Bytes(server_static.clients[slot].channel.message);
}

using PrintTest = SpawnTest;

TEST_F(PrintTest, ClientPrintHonoursTheMessageLevel)
{
    client_record_t &client = Client(0, CLIENT_SPAWNED);
    client.message_level = PRINT_CHAT;
    // PRINT_HIGH is 2 and PRINT_CHAT is 3, so this print lies below the client's level and must
    // leave the stream untouched.
    SV_ClientPrint(&client, PRINT_HIGH, "dropped %d\n", 1);
    EXPECT_EQ(Reliable(0), "");
    SV_ClientPrint(&client, PRINT_CHAT, "kept %s\n", "this");
    // The message is the code 8, the level byte, the text and a closing zero. The length 12 is 2 +
    // 10 characters of text, and the zero is added separately.
    EXPECT_EQ(Reliable(0), std::string("\x08\x03kept this\n", 12) + '\0');
}

TEST_F(PrintTest, BroadcastPrintReachesTheConsoleAndEveryOccupiedSlot)
{
    Client(0, CLIENT_SPAWNED).message_level = 0;
    // A level equal to the print's own still lets it through, and a client that is connected but
    // not yet spawned receives it too.
    Client(1, CLIENT_CONNECTED).message_level = 2;
    Client(2, CLIENT_SPAWNED).message_level = 3;
    Client(3, CLIENT_FREE);
    std::string out = CaptureOutput([] { SV_BroadcastPrint(PRINT_HIGH, "%s was kicked\n", "x"); });
    EXPECT_EQ(out, "x was kicked\n");
    // The 15 bytes are the code, the level and the 13 characters of the formatted line.
    const std::string message = std::string("\x08\x02x was kicked\n", 15) + '\0';
    EXPECT_EQ(Reliable(0), message);
    EXPECT_EQ(Reliable(1), message);
    EXPECT_EQ(Reliable(2), "");
    EXPECT_EQ(Reliable(3), "");
}

TEST_F(PrintTest, LongTextIsCutTo1023Characters)
{
    client_record_t &client = Client(0, CLIENT_SPAWNED);
    std::string text(3000, 'a');
    SV_ClientPrint(&client, PRINT_HIGH, "%s", text.c_str());
    // The first part fills the channel's message; the rest waits in back buffers.
    int total = client.channel.message.cursize;
    for (int i = 0; i < client.back_buffer_count; i++)
        total += client.back_buffer_sizes[i];
    // Two bytes for code and level, 1023 characters and the closing zero; the other 1977 of the
    // 3000 characters are dropped.
    EXPECT_EQ(total, 2 + 1023 + 1);
}

TEST_F(PrintTest, BroadcastCommandNeedsALevel)
{
    // No level is spawned yet, so the command must write nothing; the same call after Spawn does
    // write.
    SV_BroadcastCommand("changing\n");
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);
    WriteMap("rooms", SealedRooms());
    WriteProgram();
    Spawn("rooms");
    SV_BroadcastCommand("cmd %s\n", "x");
    // The literal is split because "c" is a hex digit and would otherwise be read as part of the
    // \x09 escape.
    EXPECT_EQ(Bytes(sv.reliable_datagram), std::string("\x09"
                                                       "cmd x\n",
                                                       7) +
                                               '\0');
}

class MapCommandTest : public SpawnTest
{
  protected:
    void SetUp() override
    {
        SpawnTest::SetUp();
        // Commands live in start-up memory, below the mark every level frees back to.
        Cmd_AddCommand("map", SV_Map_f);
        host_hunk_level = Hunk_LowMark();
    }
    // Runs one console line through the command table and returns what it printed, so the tests
    // cover argument handling as well as the command itself.
    std::string Run(const std::string &line)
    {
        return CaptureOutput([&] { Cmd_ExecuteLine(line.c_str()); });
    }
};

TEST_F(MapCommandTest, RefusesWrongUseAndMissingLevels)
{
    const std::string usage = "map <levelname> : continue game on a new level\n";
    EXPECT_EQ(Run("map"), usage);
    EXPECT_EQ(Run("map a b"), usage);
    EXPECT_EQ(Run("map nosuch"),
              "FindFile: can't find maps/nosuch.bsp\nCan't find maps/nosuch.bsp\n");
    // One character over the limit. The output has no FindFile line, so the name is refused before
    // any file is looked for.
    EXPECT_EQ(Run("map " + std::string(55, 'n')), "map: level name longer than 54 characters\n");
    // None of the refused commands may have begun a spawn, so the state and the count are still at
    // their starting values.
    EXPECT_EQ(sv.state, ss_dead);
    EXPECT_EQ(server_static.spawn_count, 0);
}

TEST_F(MapCommandTest, SpawnsTheLevelAndTellsClientsToReconnect)
{
    WriteMap("rooms", SealedRooms());
    WriteProgram();
    std::string out = Run("map rooms");
    EXPECT_NE(out.find("Building PHS...\n"), std::string::npos) << out;
    EXPECT_EQ(sv.state, ss_active);
    EXPECT_STREQ(sv.name, "rooms");
    EXPECT_EQ(server_static.spawn_count, 1);
    // "changing" went to the level being replaced; the new one starts with "reconnect".
    EXPECT_EQ(Bytes(sv.reliable_datagram), std::string("\x09reconnect\n", 11) + '\0');

    // Naming the running level again is a full spawn, not a no-op, so the count goes up.
    Run("map rooms");
    EXPECT_EQ(server_static.spawn_count, 2);
}

// The old level's "changing" reaches the clients' reliable streams before the
// spawn empties the level's buffers.
TEST_F(MapCommandTest, ClientsAreToldOfTheChangeBeforeTheSpawn)
{
    WriteMap("rooms", SealedRooms());
    WriteProgram();
    Run("map rooms");
    SZ_Clear(&sv.reliable_datagram); // the first level's "reconnect" went out in a frame
    // The client is made after the first spawn, so its stream holds only what the second "map"
    // sends.
    client_record_t &client = Client(0, CLIENT_CONNECTED);
    Run("map rooms");
    // Reliable data can sit in two places, the block already taken for sending and the message
    // still being gathered, so both are joined in that order.
    const net_channel_t &channel = client.channel;
    std::string sent(reinterpret_cast<const char *>(channel.reliable_pending),
                     size_t(channel.reliable_pending_length));
    sent += Bytes(channel.message);
    // The text is 10 bytes long; the eleventh is the literal's own terminating zero, so none is
    // appended here.
    EXPECT_EQ(sent, std::string("\x09"
                                "changing\n",
                                11));
    EXPECT_EQ(Bytes(sv.reliable_datagram), std::string("\x09reconnect\n", 11) + '\0');
}

} // namespace
