// Multicast reach by visibility, audibility and distance; sound messages; prints
// and broadcast command text.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "clients/server_static.h"
#include "support/level_fixture.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "common/wire.h"
#include "console/cvar.h"
#include "support/core_fixture.h"
#include "world/model.h"

namespace
{

class MulticastTest : public SpawnTest
{
  protected:
    // The map and the program have to be written before Spawn, which loads both. In this level
    // neither room is in the other's visible or audible set, so whatever crosses the wall does so
    // by distance or by being sent to everybody.
    void StartSealedRooms()
    {
        WriteMap("rooms", SealedRooms());
        WriteProgram();
        Spawn("rooms");
    }
    // Puts bytes in sv.multicast and sends them.
    void Send(const vec3 &origin, int to)
    {
        MSG_WriteByte(&sv.multicast, server_print);
        MSG_WriteByte(&sv.multicast, PRINT_HIGH);
        MSG_WriteString(&sv.multicast, "boom");
        SV_Multicast(origin, to);
    }
    static int Unreliable(int slot) { return server_static.clients[slot].datagram.cursize; }
    static int Reliable(int slot) { return server_static.clients[slot].channel.message.cursize; }
};

constexpr int EVENT_SIZE = 7; // print code, level, "boom" and its terminator

vec3 At(float x, float y, float z)
{
    return vec3{{x, y, z}};
}

// Bit l - 1 of a table row for leaf l.
bool RowHas(const uint8_t *table, int row, int leaf)
{
    // The row is picked by leaf number, but bits start at leaf 1: leaf 10 is bit 9, found in byte
    // 1 under mask 2. The leaf must be 1 or more, because leaf 0 has a row and no bit.
    const uint8_t *r = table + size_t(row) * size_t(sv.vis_row_bytes);
    return (r[(leaf - 1) >> 3] >> ((leaf - 1) & 7)) & 1;
}

int LeafOf(const vec3 &p)
{
    // The index is the distance from the start of the model's leaf array; 0 is the leaf shared by
    // points in solid.
    return int(Mod_PointInLeaf(p, sv.world_model) - sv.world_model->leafs);
}

// The demo level: two rooms joined by a bent corridor.
class DemoMulticastTest : public MulticastTest
{
  protected:
    void SetUp() override
    {
        MulticastTest::SetUp();
        WriteMap("start", DemoLevel());
        WriteProgram();
        Spawn("start");
    }
};

float Distance(const vec3 &a, const vec3 &b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// One event is sent from the west room for each multicast kind, and the bytes that arrive are
// counted in both buffers of every client. A kind must fill exactly one of the two buffers, so a
// reliable event that also turned up in the datagram would fail.
TEST_F(DemoMulticastTest, VisibleAndAudibleSetsSelectTheClients)
{
    const vec3 origin = At(-1000, -500, 24); // a corner of the west room
    const vec3 same_room = At(-900, -400, 24);
    const vec3 east_room = At(640, 128, 128); // heard from the west room, not seen
    const int from = LeafOf(origin);
    // These assertions check the level rather than the multicast: if the map changed so that the
    // rooms saw each other, the cases below would no longer tell the visible set from the audible
    // one.
    ASSERT_TRUE(RowHas(sv.pvs, from, LeafOf(same_room)));
    ASSERT_FALSE(RowHas(sv.pvs, from, LeafOf(east_room)));
    ASSERT_TRUE(RowHas(sv.phs, from, LeafOf(east_room)));
    // Beyond 1024 units the distance rule cannot deliver the event, so the east client's audible
    // events must come from the table.
    ASSERT_GT(Distance(origin, east_room), 1024);

    Client(0, CLIENT_SPAWNED, same_room[0], same_room[1], same_room[2]);
    Client(1, CLIENT_SPAWNED, east_room[0], east_room[1], east_room[2]);
    Client(2, CLIENT_CONNECTED, same_room[0], same_room[1], same_room[2]); // not in the level

    struct Case {
        int to;
        bool same_room, east_room, reliable;
    } cases[] = {
        {MULTICAST_ALL, true, true, false},  {MULTICAST_PHS, true, true, false},
        {MULTICAST_PVS, true, false, false}, {MULTICAST_ALL_R, true, true, true},
        {MULTICAST_PHS_R, true, true, true}, {MULTICAST_PVS_R, true, false, true},
    };
    // The expected counts are those of a single event, so each case depends on the Client call
    // leaving the slot's buffers empty. Passing the slot's present state keeps client 2 merely
    // connected, and MoveClient then puts the two spawned clients back in their places.
    for (const Case &c : cases) {
        for (int slot = 0; slot < 3; slot++)
            Client(slot, server_static.clients[slot].state);
        MoveClient(0, same_room[0], same_room[1], same_room[2]);
        MoveClient(1, east_room[0], east_room[1], east_room[2]);
        Send(origin, c.to);
        int expect_unreliable = c.reliable ? 0 : EVENT_SIZE;
        int expect_reliable = c.reliable ? EVENT_SIZE : 0;
        EXPECT_EQ(Unreliable(0), c.same_room ? expect_unreliable : 0) << "kind " << c.to;
        EXPECT_EQ(Reliable(0), c.same_room ? expect_reliable : 0) << "kind " << c.to;
        EXPECT_EQ(Unreliable(1), c.east_room ? expect_unreliable : 0) << "kind " << c.to;
        EXPECT_EQ(Reliable(1), c.east_room ? expect_reliable : 0) << "kind " << c.to;
        EXPECT_EQ(Unreliable(2) + Reliable(2), 0) << "kind " << c.to;
        // The shared buffer must be empty after every send, or the next event would carry this
        // one's bytes in front of its own.
        EXPECT_EQ(sv.multicast.cursize, 0);
    }
    // The buffer still holds the last case, MULTICAST_PVS_R: code 8, level 2, the text and its
    // terminator. The literal is split because "\x02b" would be read as one longer hex escape.
    EXPECT_EQ(std::memcmp(server_static.clients[0].channel.message.data,
                          "\x08\x02"
                          "boom",
                          7),
              0);
}

TEST_F(MulticastTest, AudibleEventsReachWithin1024UnitsThroughWalls)
{
    StartSealedRooms();
    const vec3 origin = At(-500, 0, 64);
    Client(0, CLIENT_SPAWNED, 500, 0, 64); // 1000 units, in the other room
    Client(1, CLIENT_SPAWNED, 600, 0, 64); // 1100 units
    // Both clients are outside the audible set, so only distance can separate the one at 1000
    // units from the one at 1100.
    ASSERT_FALSE(RowHas(sv.phs, LeafOf(origin), LeafOf(At(500, 0, 64))));
    ASSERT_FALSE(RowHas(sv.phs, LeafOf(origin), LeafOf(At(600, 0, 64))));

    // The buffers are not cleared between the sends, so the counts add up: client 0 goes 7, 7, 14
    // while client 1 goes 0, 0, 7.
    Send(origin, MULTICAST_PHS);
    EXPECT_EQ(Unreliable(0), EVENT_SIZE);
    EXPECT_EQ(Unreliable(1), 0);
    Send(origin, MULTICAST_PVS);
    EXPECT_EQ(Unreliable(0), EVENT_SIZE); // the distance rule is for audible kinds only
    Send(origin, MULTICAST_ALL);
    EXPECT_EQ(Unreliable(0), 2 * EVENT_SIZE);
    EXPECT_EQ(Unreliable(1), EVENT_SIZE);
}

// A client inside a wall is in leaf 0: it gets what goes to everybody, nothing
// chosen by sight or hearing beyond the distance rule.
TEST_F(MulticastTest, ClientOutsideTheMapGetsOnlyEventsForEverybody)
{
    StartSealedRooms();
    Client(0, CLIENT_SPAWNED, -808, 0, 64);
    // Guards the choice of point: -808 has to lie in solid for this test to mean anything. It is
    // also 1508 units from the event, well past the 1024 of the distance rule.
    ASSERT_EQ(LeafOf(At(-808, 0, 64)), 0);
    Send(At(700, 0, 64), MULTICAST_PVS);
    Send(At(700, 0, 64), MULTICAST_PHS);
    EXPECT_EQ(Unreliable(0), 0);
    Send(At(700, 0, 64), MULTICAST_ALL);
    EXPECT_EQ(Unreliable(0), EVENT_SIZE);
}

// A reliable multicast filling the whole buffer could never drain from a
// client's reliable stream: it goes to nobody; the largest that drains is sent.
TEST_F(MulticastTest, ReliableMulticastTooLargeToDrainIsNotSent)
{
    StartSealedRooms();
    client_record_t &client = Client(0, CLIENT_SPAWNED, -400, 0, 64);
    // The refused size comes first, so the accepted one also shows that nothing of the refused
    // event was left behind in sv.multicast.
    for (int size : {1450, 1449}) {
        // Without this the second pass would append to whatever the channel already holds, and the
        // 1449 count would depend on it.
        SZ_Clear(&client.channel.message);
        std::vector<uint8_t> event(static_cast<size_t>(size), uint8_t(server_pause));
        SZ_Write(&sv.multicast, event.data(), size);
        std::string out = CaptureOutput([&] { SV_Multicast(At(-400, 0, 64), MULTICAST_ALL_R); });
        EXPECT_EQ(sv.multicast.cursize, 0);
        // The refusal has to happen before the write: a client's reliable buffer must not be
        // marked overflowed by an event nobody gets.
        EXPECT_FALSE(client.channel.message.overflowed);
        if (size == 1450) {
            EXPECT_EQ(out, "SV_Multicast: 1450 bytes are too many for a reliable message\n");
            EXPECT_EQ(Reliable(0), 0);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(Reliable(0), 1449);
        }
    }
}

// An unknown kind ends in a server error quoting the number, unlike an oversized reliable event,
// which is only reported and dropped.
TEST_F(MulticastTest, UnknownKindStopsTheServer)
{
    StartSealedRooms();
    EXPECT_SERVER_ERROR(SV_Multicast(At(-400, 0, 24), 6), "SV_Multicast: bad to:6");
    EXPECT_SERVER_ERROR(SV_Multicast(At(-400, 0, 24), -1), "SV_Multicast: bad to:-1");
}

// Places one listener beside the source and one out of sight, hearing and range, so a sound
// reaching slot 1 must have been sent to everybody. The samples are put straight into precache
// slots 1 and 2, which fixes the sound index expected in the messages.
class SoundTest : public MulticastTest
{
  protected:
    void SetUp() override
    {
        MulticastTest::SetUp();
        StartSealedRooms();
        sv.sound_precache[1] = "misc/bell.wav";
        sv.sound_precache[2] = "misc/horn.wav";
        Client(0, CLIENT_SPAWNED, -400, 0, 24); // the listener, in the same room
        Client(1, CLIENT_SPAWNED, 700, 0, 24);  // the other room, 1100 units away
        // Edict 5 belongs to player slot 4, which no test here fills, so moving it disturbs
        // neither listener. In the message word it gives 5 << 3, or 0x28.
        source = EDICT_NUM(5);
        // On the wire these become eighths, low byte first: -400 is -3200, or 0xF380, sent as 80
        // F3; 8 is 64, or 0x0040; 24 is 192, or 0x00C0.
        float *origin = ED_Vector(source, FIELD_ORIGIN);
        origin[0] = -400;
        origin[1] = 8;
        origin[2] = 24;
    }
    std::vector<uint8_t> Heard(int slot, bool reliable = false)
    {
        // Returns a copy, so the bytes stay valid after a later send or reset changes the client's
        // buffer.
        const msgbuf_t &b = reliable ? server_static.clients[slot].channel.message
                                     : server_static.clients[slot].datagram;
        return std::vector<uint8_t>(b.data, b.data + b.cursize);
    }
    edict_t *source = nullptr;
};

// Coordinates -400, 8, 24 at 1/8 unit.
const std::vector<uint8_t> SOURCE_COORDS = {0x80, 0xF3, 0x40, 0x00, 0xC0, 0x00};

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SoundTest, DefaultsAreLeftOutOfTheMessage)
{
    // Word: channel | entity 5 << 3 (0x2A for channel 2), then the flag bits.
    struct Case {
        int channel, volume;
        float attenuation;
        // Holds the code 6, the word low byte first, the optional bytes and the sound index. Flag
        // 0x80 announces a volume byte and 0x40 an attenuation byte in 64ths, so 2.5 is sent as
        // 160. With both flags the volume goes first.
        std::vector<uint8_t> head;
    } cases[] = {
        {2, 255, 1.0f, {6, 0x2A, 0x00, 2}},
        {2, 100, 1.0f, {6, 0x2A, 0x80, 100, 2}},
        {2, 255, 2.5f, {6, 0x2A, 0x40, 160, 2}},
        {7, 0, 0.0f, {6, 0x2F, 0xC0, 0, 0, 2}},
    };
    for (const Case &c : cases) {
        // Gives the listener a fresh slot, since Heard is compared with one whole message. Slot 1
        // needs none because it must stay empty throughout.
        Client(0, CLIENT_SPAWNED, -400, 0, 24);
        SV_StartSound(source, c.channel, "misc/horn.wav", c.volume, c.attenuation);
        EXPECT_EQ(Heard(0), Join(c.head, SOURCE_COORDS)) << "volume " << c.volume;
        EXPECT_TRUE(Heard(1).empty());
    }
}

TEST_F(SoundTest, ChannelBitThreeSendsReliablyToEverybody)
{
    // Channel 9 is 8 + 1: bit 3 selects reliable delivery to all and is taken off before sending,
    // which leaves channel 1 and the low byte 0x28 | 1 = 0x29.
    SV_StartSound(source, 9, "misc/bell.wav", 255, 1.0f);
    std::vector<uint8_t> expected = Join({6, 0x29, 0x00, 1}, SOURCE_COORDS);
    for (int slot = 0; slot < 2; slot++) {
        EXPECT_EQ(Heard(slot, true), expected) << "slot " << slot;
        EXPECT_TRUE(Heard(slot).empty());
    }
}

TEST_F(SoundTest, WithoutAudibleSetsEverybodyHearsUnreliably)
{
    Cvar_Set("sv_phs", "0");
    // Channel 10 loses bit 3 and is sent as channel 2, byte 0x2A, in the reliable stream; channel
    // 3 goes out as 0x2B in the datagram. Both are looked for at slot 1, which gets no ordinary
    // sound while sv_phs is on.
    SV_StartSound(source, 10, "misc/bell.wav", 255, 1.0f); // bit 3 still means reliable
    SV_StartSound(source, 3, "misc/bell.wav", 255, 1.0f);
    std::vector<uint8_t> expected = Join({6, 0x2B, 0x00, 1}, SOURCE_COORDS);
    EXPECT_EQ(Heard(1), expected);
    EXPECT_EQ(Heard(1, true), Join({6, 0x2A, 0x00, 1}, SOURCE_COORDS));
}

TEST_F(SoundTest, BrushEntitiesSoundFromTheirCentre)
{
    // The solid type is what switches the position from the origin to the middle of the box. The
    // box is lopsided in x, from -100 to 300, so its centre differs from the origin: -300 is sent
    // as -2400, or 0xF6A0.
    ED_Float(source, FIELD_SOLID) = SOLID_BSP;
    float *mins = ED_Vector(source, FIELD_MINS);
    float *maxs = ED_Vector(source, FIELD_MAXS);
    mins[0] = -100, mins[1] = -8, mins[2] = 0;
    maxs[0] = 300, maxs[1] = 8, maxs[2] = 32;
    SV_StartSound(source, 0, "misc/bell.wav", 255, 1.0f);
    // -400 + 100, 8 + 0, 24 + 16
    EXPECT_EQ(Heard(0), Join({6, 0x28, 0x00, 1}, {0xA0, 0xF6, 0x40, 0x00, 0x40, 0x01}));
}

TEST_F(SoundTest, SampleNotPrecachedIsReportedAndDropped)
{
    std::string out = CaptureOutput([&] { SV_StartSound(source, 1, "misc/none.wav", 255, 1.0f); });
    EXPECT_EQ(out, "SV_StartSound: misc/none.wav not precacheed\n");
    EXPECT_TRUE(Heard(0).empty());
    // The lookup must fail before anything is written, or a half-built sound would be left in
    // front of the next multicast.
    EXPECT_EQ(sv.multicast.cursize, 0);
}

// Volumes 256 and -1 lie just outside one byte, whose ends 0 and 255 are accepted above.
// Attenuation 4.5 would be 288 in 64ths, also too large for a byte. Channel 16 needs a bit beyond
// the three channel bits and the reliable bit.
TEST_F(SoundTest, ParametersOutOfRangeStopTheServer)
{
    EXPECT_SERVER_ERROR(SV_StartSound(source, 1, "misc/bell.wav", 256, 1.0f),
                        "SV_StartSound: volume = 256");
    EXPECT_SERVER_ERROR(SV_StartSound(source, 1, "misc/bell.wav", -1, 1.0f),
                        "SV_StartSound: volume = -1");
    EXPECT_SERVER_ERROR(SV_StartSound(source, 1, "misc/bell.wav", 255, 4.5f),
                        "SV_StartSound: attenuation = 4.500000");
    EXPECT_SERVER_ERROR(SV_StartSound(source, 1, "misc/bell.wav", 255, -0.5f),
                        "SV_StartSound: attenuation = -0.500000");
    EXPECT_SERVER_ERROR(SV_StartSound(source, 16, "misc/bell.wav", 255, 1.0f),
                        "SV_StartSound: channel = 16");
}

} // namespace

namespace
{

// The open leafs are numbered 1 to vis_leaf_count, one past the rows of the
// averages: events in the last of them reach the clients who can see it.
TEST_F(MulticastTest, EventsInTheLastLeafReachWhoSeesIt)
{
    StartSealedRooms();
    const vec3 west = At(-500, 0, 64);
    // Keeps the test on the boundary: the event's leaf number equals vis_leaf_count, so its row
    // comes after rows 0 to vis_leaf_count - 1 and is lost if the tables stop there.
    ASSERT_EQ(LeafOf(west), sv.world_model->vis_leaf_count);
    Client(0, CLIENT_SPAWNED, -780, 100, 100); // the same room
    Client(1, CLIENT_SPAWNED, 40, 0, 64);      // the sealed east room
    // A client in solid would get no visible event whatever the table said, so this point must be
    // in open space.
    ASSERT_NE(LeafOf(At(-780, 100, 100)), 0);
    Send(west, MULTICAST_PVS);
    Send(west, MULTICAST_PVS_R);
    // The two sends land in different buffers, so each holds one event rather than two.
    EXPECT_EQ(Unreliable(0), EVENT_SIZE);
    EXPECT_EQ(Reliable(0), EVENT_SIZE);
    EXPECT_EQ(Unreliable(1) + Reliable(1), 0);
}

} // namespace
