// The per-frame send hands the level's broadcast buffers to the clients in the
// level and empties them, so they never over-run however long the level runs.
#include "common/wire.h"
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

} // namespace
