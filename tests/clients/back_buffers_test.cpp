/*
 * Tests the reliable stream to a client when its channel message is full. A writer first reserves
 * a size; if the message cannot take it, a back buffer is opened, and all later writes go to the
 * newest buffer until the buffers have drained, so that bytes keep their order. Once per frame a
 * drain moves the oldest buffer into the message if it fits. At most four buffers can wait, and
 * needing more marks the message as overflowed, which makes the channel drop the client. A message
 * takes 1449 bytes here, the size most tests fill it to first.
 */
#include <gtest/gtest.h>

#include "support/case_names.h"
#include <cstring>
#include <memory>
#include <vector>

#include "clients/back_buffers.h"
#include "common/wire.h"
#include "console/server_variables.h"
#include "net/channel.h"
#include "support/core_fixture.h"
#include "sys/print.h"

namespace
{

class BackBuffers : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        record = std::make_unique<client_record_t>();
        client = record.get();
        // Zeroing starts the client without back buffers. The name and the channel have to be set
        // after it, or they would be wiped.
        memset(client, 0, sizeof(*client));
        strcpy(client->name, "bob");
        Chan_Setup(&client->channel, net_address_t{{10, 0, 0, 9}, 1}, 0);
    }
    void TearDown() override
    {
        // These two are globals that the drain test switches on, so they are reset here to keep
        // its extra output from later tests.
        developer.value = 0;
        con_developer_on = false;
    }

    msgbuf_t &Message() { return client->channel.message; }
    // One message of size bytes, all equal to tag, through the reliable path.
    void WriteMessage(int size, uint8_t tag)
    {
        // The reservation decides between message and back buffer for the whole size; the write
        // then follows that decision.
        SV_ReliableReserve(client, size);
        std::vector<uint8_t> bytes(size_t(size), tag);
        SV_ReliableWriteBytes(client, bytes.data(), size);
    }

    std::unique_ptr<client_record_t> record;
    client_record_t *client = nullptr;
};

TEST_F(BackBuffers, ReservationThatFitsGoesStraightIntoTheMessage)
{
    // Reserving writes nothing, so this only shows that 1449 bytes fit an empty message.
    SV_ReliableReserve(client, 1449);
    EXPECT_EQ(client->back_buffer_count, 0);

    MSG_WriteByte(&Message(), 1);
    SV_ReliableReserve(client, 1449);
    EXPECT_EQ(client->back_buffer_count, 1) << "one byte in the message leaves no room for 1449";
    EXPECT_EQ(client->back_buffer.data, client->back_buffer_stores[0]);
    EXPECT_EQ(client->back_buffer.max_size, 1450);
    EXPECT_TRUE(client->back_buffer.allow_overflow);
}

TEST_F(BackBuffers, WritesKeepGoingToTheBackBufferUntilItDrains)
{
    WriteMessage(1400, 'a');
    // 1400 + 100 is more than 1449, so the whole second message goes to the buffer; it is not
    // split.
    WriteMessage(100, 'b'); // starts buffer 0
    ASSERT_EQ(client->back_buffer_count, 1);

    SZ_Clear(&Message()); // the message has room again ...
    SV_ReliableBegin(client, 8, 3);
    SV_ReliableWriteShort(client, 0x1234);
    EXPECT_EQ(Message().cursize, 0) << "... but order demands the back buffer";
    // One command byte and a two-byte short follow the 100 bytes already waiting: 100 + 1 + 2 =
    // 103. The 8 therefore sits at index 100.
    EXPECT_EQ(client->back_buffer_sizes[0], 103);
    EXPECT_EQ(client->back_buffer_stores[0][100], 8);

    SV_DrainBackBuffers(client);
    EXPECT_EQ(client->back_buffer_count, 0);
    ASSERT_EQ(Message().cursize, 103);
    EXPECT_EQ(Message().data[0], 'b');
    // The short is stored low byte first: 0x34 follows the 8 at index 100.
    EXPECT_EQ(Message().data[101], 0x34);

    SV_ReliableWriteByte(client, 9);
    EXPECT_EQ(Message().cursize, 104) << "with the buffers drained, writes go to the message";
}

TEST_F(BackBuffers, WritersEncodeAsTheMessageWriters)
{
    uint8_t store[64];
    msgbuf_t reference{};
    reference.data = store;
    reference.max_size = sizeof(store);
    // One sequence of writes runs against two sinks with the same method names, so any difference
    // in the bytes comes from the writers. The null string is included because both have to encode
    // it alike.
    auto write_all = [&](auto &&sink) {
        sink.Char(-3);
        sink.Byte(200);
        sink.Short(-2);
        sink.Long(0x01020304);
        sink.Float(1.5f);
        sink.Coord(1.99f);
        sink.Angle(90.0f);
        sink.Angle16(90.0f);
        sink.String("hi");
        sink.String(nullptr);
    };
    struct {
        msgbuf_t *b;
        void Char(int c) { MSG_WriteChar(b, c); }
        void Byte(int c) { MSG_WriteByte(b, c); }
        void Short(int c) { MSG_WriteShort(b, c); }
        void Long(int c) { MSG_WriteLong(b, c); }
        void Float(float f) { MSG_WriteFloat(b, f); }
        void Coord(float f) { MSG_WriteCoord(b, f); }
        void Angle(float f) { MSG_WriteAngle(b, f); }
        void Angle16(float f) { MSG_WriteAngle16(b, f); }
        void String(const char *s) { MSG_WriteString(b, s); }
    } direct{&reference};
    struct {
        client_record_t *c;
        void Char(int v) { SV_ReliableWriteChar(c, v); }
        void Byte(int v) { SV_ReliableWriteByte(c, v); }
        void Short(int v) { SV_ReliableWriteShort(c, v); }
        void Long(int v) { SV_ReliableWriteLong(c, v); }
        void Float(float f) { SV_ReliableWriteFloat(c, f); }
        void Coord(float f) { SV_ReliableWriteCoord(c, f); }
        void Angle(float f) { SV_ReliableWriteAngle(c, f); }
        void Angle16(float f) { SV_ReliableWriteAngle16(c, f); }
        void String(const char *s) { SV_ReliableWriteString(c, s); }
    } reliable{client};
    write_all(direct);
    // Nothing was reserved and no back buffer is open, so these writes go straight into the
    // message.
    write_all(reliable);
    std::vector<uint8_t> expected(store, store + reference.cursize);
    ASSERT_EQ(std::vector<uint8_t>(Message().data, Message().data + Message().cursize), expected);

    // The same bytes when they go to a back buffer, its size kept up to date.
    WriteMessage(1449 - reference.cursize, 'x');
    SV_ReliableReserve(client, reference.cursize);
    ASSERT_EQ(client->back_buffer_count, 1);
    write_all(reliable);
    // The writers have to update the recorded size along with the buffer, since the size is kept
    // in a separate array.
    EXPECT_EQ(client->back_buffer_sizes[0], reference.cursize);
    EXPECT_EQ(std::vector<uint8_t>(client->back_buffer_stores[0],
                                   client->back_buffer_stores[0] + reference.cursize),
              expected);
}

struct DrainCase {
    const char *name;
    int message_bytes;
    bool drains;
};

class BackBufferDrain : public BackBuffers, public ::testing::WithParamInterface<DrainCase>
{
};

TEST_P(BackBufferDrain, MovesOnlyWhenTheMessageHasRoom)
{
    WriteMessage(1449, 'm');
    WriteMessage(800, 'b');
    ASSERT_EQ(client->back_buffer_sizes[0], 800);
    // Sets the fill level directly instead of writing. With 800 bytes waiting, 649 + 800 = 1449
    // still fits and 650 + 800 = 1450 does not.
    Message().cursize = GetParam().message_bytes;
    // Both are switched on so that a drain prints its developer line; the empty output in the
    // other cases then shows that nothing was moved.
    developer.value = 1;
    con_developer_on = true;
    std::string out = CaptureOutput([&] { SV_DrainBackBuffers(client); });
    if (GetParam().drains) {
        EXPECT_EQ(out, "bob: backbuf 800 bytes\n");
        EXPECT_EQ(client->back_buffer_count, 0);
        EXPECT_EQ(Message().cursize, GetParam().message_bytes + 800);
    } else {
        EXPECT_EQ(out, "");
        EXPECT_EQ(client->back_buffer_count, 1);
        EXPECT_EQ(Message().cursize, GetParam().message_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BackBufferDrain,
                         ::testing::Values(DrainCase{"EmptyMessage", 0, true},
                                           DrainCase{"RoomLeftExactly", 649, true},
                                           DrainCase{"OneByteShort", 650, false},
                                           DrainCase{"FullMessage", 1449, false}),
                         CaseName());

TEST_F(BackBuffers, DrainMovesOneBufferPerFrameInOrder)
{
    WriteMessage(1449, 'm');
    for (uint8_t tag : {'1', '2', '3'})
        WriteMessage(1000, tag);
    ASSERT_EQ(client->back_buffer_count, 3);
    SV_ReliableWriteByte(client, '+'); // appended to the newest buffer
    EXPECT_EQ(client->back_buffer_sizes[2], 1001);

    std::string arrived;
    for (int frame = 0; frame < 3; frame++) {
        // Each buffer holds at least 1000 bytes, so two never fit into one message and the next
        // can move only after the message is emptied.
        SZ_Clear(&Message()); // the block in flight was acknowledged
        SV_DrainBackBuffers(client);
        EXPECT_EQ(client->back_buffer_count, 2 - frame);
        // The first byte is the tag of the buffer that moved, so the collected string shows the
        // order of arrival.
        arrived += char(Message().data[0]);
    }
    EXPECT_EQ(arrived, "123");
    // The last buffer arrives with the "+" that was added while it waited, behind its 1000 bytes.
    EXPECT_EQ(Message().cursize, 1001);
    EXPECT_EQ(Message().data[1000], '+');
}

TEST_F(BackBuffers, DrainLeavesTheNewestBufferOpenForWriting)
{
    WriteMessage(1449, 'm');
    WriteMessage(1000, '1');
    WriteMessage(500, '2');
    SZ_Clear(&Message());
    SV_DrainBackBuffers(client);
    ASSERT_EQ(client->back_buffer_count, 1);
    // After the oldest buffer has moved out, the next one takes over store 0. The open buffer must
    // point there with its 500 bytes intact, or the next write would land in the wrong place.
    EXPECT_EQ(client->back_buffer.data, client->back_buffer_stores[0]);
    EXPECT_EQ(client->back_buffer.cursize, 500);
    SV_ReliableWriteByte(client, '!');
    EXPECT_EQ(client->back_buffer_sizes[0], 501);
    EXPECT_EQ(client->back_buffer_stores[0][500], '!');
}

TEST_F(BackBuffers, FifthBufferLosesTheFourthAndOverflowsTheClient)
{
    WriteMessage(1449, 'm');
    for (int i = 0; i < 4; i++)
        WriteMessage(1000, uint8_t('1' + i));
    ASSERT_EQ(client->back_buffer_count, 4);
    // Four buffers are in use, so the fifth reservation empties the fourth and reuses it: the
    // count stays at 4 and the 1000 bytes in it are lost. With a gap in the stream the client
    // cannot go on, hence the overflow.
    std::string out = CaptureOutput([&] { SV_ReliableReserve(client, 1000); });
    EXPECT_EQ(out, "WARNING: MAX_BACK_BUFFERS for bob\n");
    EXPECT_EQ(client->back_buffer_count, 4);
    EXPECT_EQ(client->back_buffer.cursize, 0);
    EXPECT_TRUE(Message().overflowed);

    // Sending is what turns the overflowed message into the channel's fatal_overflow.
    out = CaptureOutput([&] { Chan_Transmit(&client->channel, 0, nullptr); });
    EXPECT_TRUE(client->channel.fatal_overflow) << "the sender drops the client as overflowed";
}

TEST_F(BackBuffers, WritingPastAReservationOverflowsTheClient)
{
    WriteMessage(1449, 'm');
    SV_ReliableReserve(client, 10);
    ASSERT_EQ(client->back_buffer_count, 1);
    std::vector<uint8_t> chunk(1000, 'z');
    // The first 1000 bytes already exceed the 10 reserved but still fit the buffer's 1450. Only
    // the second write, reaching 2000, overflows: the limit is the buffer's capacity, not the
    // reservation.
    SV_ReliableWriteBytes(client, chunk.data(), 1000);
    std::string out = CaptureOutput([&] { SV_ReliableWriteBytes(client, chunk.data(), 1000); });
    EXPECT_NE(out.find("WARNING: backbuf [1] reliable overflow for bob\n"), std::string::npos)
        << out;
    EXPECT_TRUE(Message().overflowed);
}

// 1450 bytes fit neither the message nor a back buffer that could ever drain:
// the client is dropped as overflowed at once instead of holding the stream.
TEST_F(BackBuffers, ReservationThatCouldNeverDrainOverflowsTheClient)
{
    std::string out = CaptureOutput([&] { SV_ReliableReserve(client, 1450); });
    EXPECT_EQ(out, "WARNING: reliable message of 1450 bytes for bob is too large\n");
    EXPECT_TRUE(Message().overflowed);
}

} // namespace
