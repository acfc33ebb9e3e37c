// The per-frame send hands the level's broadcast buffers to the clients in the
// level and empties them, so they never over-run however long the level runs.
#include <algorithm>

#include "common/wire.h"
#include "console/command_buffer.h"
#include "net/channel.h"
#include "net/net_address.h"
#include "console/cvar.h"
#include "host/server_static.h"
#include "level_fixture.h"
#include "progs/level_state.h"
#include "send/client_frame_messages.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"

namespace {

class FrameMessagesTest : public SpawnTest
{
  protected:
    void SetUp() override
    {
        SpawnTest::SetUp();
        WriteMap("rooms", SealedRooms());
        WriteProgram();
        Spawn("rooms");
    }
};

TEST_F(FrameMessagesTest, LevelBuffersGoToTheClientsInTheLevelAndAreEmptied)
{
    client_record_t &spawned = Client(0, CLIENT_SPAWNED);
    client_record_t &connected = Client(1, CLIENT_CONNECTED);
    client_record_t &zombie = Client(2, CLIENT_ZOMBIE);
    MSG_WriteByte(&sv.reliable_datagram, server_print);
    MSG_WriteByte(&sv.reliable_datagram, 2);
    MSG_WriteString(&sv.reliable_datagram, "news");
    MSG_WriteByte(&sv.datagram, server_print);
    MSG_WriteByte(&sv.datagram, 2);
    MSG_WriteString(&sv.datagram, "chatter");
    const int reliable = sv.reliable_datagram.cursize;
    const int unreliable = sv.datagram.cursize;

    SV_SendClientMessages();

    EXPECT_EQ(sv.reliable_datagram.cursize, 0);
    EXPECT_EQ(sv.datagram.cursize, 0);
    EXPECT_EQ(spawned.channel.message.cursize, reliable);
    EXPECT_EQ(connected.channel.message.cursize, reliable);
    EXPECT_EQ(zombie.channel.message.cursize, 0);
    EXPECT_EQ(spawned.datagram.cursize, unreliable);
    EXPECT_EQ(connected.datagram.cursize, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(spawned.channel.message.data) + 2), "news");
}

TEST_F(FrameMessagesTest, AnOverflowedLevelDatagramIsDroppedNotSent)
{
    client_record_t &spawned = Client(0, CLIENT_SPAWNED);
    sv.datagram.overflowed = 1;
    MSG_WriteByte(&sv.datagram, server_nails);
    SV_SendClientMessages();
    EXPECT_EQ(spawned.datagram.cursize, 0);
    EXPECT_EQ(sv.datagram.overflowed, 0);
}

TEST_F(FrameMessagesTest, ServerinfoChangesFrameAfterFrameNeverOverrun)
{
    for (int i = 0; i < 1000; i++) {
        Cvar_Set("timelimit", i % 2 ? "20" : "30");
        SV_SendClientMessages();
    }
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);
}

// Ten changes of 145 bytes each would fill the level's reliable buffer to the
// channel's whole capacity, a message that no reliable stream can drain. The
// client's reliable block stays in flight for a frame after each send.
TEST_F(FrameMessagesTest, ABurstOfLongHostnamesKeepsTheClientServed)
{
    client_record_t &client = Client(0, CLIENT_SPAWNED);
    net_address_t loopback;
    ASSERT_TRUE(NET_StringToAddress("127.0.0.1:27001", &loopback));
    Chan_Setup(&client.channel, loopback, 0);
    const int one_change = 1 + 9 + 134 + 1;
    std::string line;
    for (int i = 0; i < 10; i++)
        line += "hostname " + std::string(134, char('a' + i)) + ";";

    int sent = 0, most_back_buffers = 0;
    std::string output = CaptureOutput([&] {
        for (int frame = 0; frame < 12; frame++) {
            if (frame < 4) {
                Cbuf_AddText((line + "\n").c_str());
                Cbuf_Execute();
            }
            SV_SendClientMessages();
            ASSERT_FALSE(client.channel.message.overflowed) << "frame " << frame;
            most_back_buffers = std::max(most_back_buffers, client.back_buffer_count);
            if (frame % 2) { // the block in flight is acknowledged: the next one goes
                sent += client.channel.message.cursize;
                SZ_Clear(&client.channel.message);
            }
        }
    });
    EXPECT_EQ(client.state, CLIENT_SPAWNED);
    EXPECT_EQ(client.back_buffer_count, 0);
    EXPECT_GT(most_back_buffers, 0);
    EXPECT_EQ(sent, 4 * 9 * one_change);
    EXPECT_NE(output.find("Cvar_Set: no room to send hostname to the clients\n"),
              std::string::npos);
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

} // namespace
