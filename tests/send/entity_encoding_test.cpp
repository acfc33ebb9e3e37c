// Entity deltas in exact bytes, the entity list against baselines and against
// an acknowledged frame, the entity and nail limits, the nail packing, the
// model numbers found at spawn and the fatal entity numbers.
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "clients/server_static.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/entity_encoding.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"
#include "world/world.h"
#include "world_update_fixture.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// Encodes one entity change by itself and copies the bytes out, since store ends with the call.
Bytes Delta(const entity_snapshot_t &from, const entity_snapshot_t &to)
{
    uint8_t store[64];
    msgbuf_t msg;
    SZ_Init(&msg, store, sizeof(store), false);
    SV_WriteDelta(&from, &to, &msg);
    return {msg.data, msg.data + msg.cursize};
}

// The neutral state the tests start from: all zero except the number and an alpha of 1, which is
// full opacity.
entity_snapshot_t Snapshot(int number)
{
    entity_snapshot_t s{};
    s.number = number;
    s.alpha = 1.0f;
    return s;
}

// One change and its encoding: `change` edits a copy of the neutral state, and `bytes` is the
// whole delta from the unedited state to it.
struct DeltaCase {
    const char *what;
    void (*change)(entity_snapshot_t &);
    Bytes bytes;
};

// Entity 40 against the same state at the origin with alpha 1: the word, the
// second bit byte, then the members in wire order, alpha and fullbright.
const DeltaCase delta_cases[] = {
    {"moved 0.05 along x: no origin bit",
     [](entity_snapshot_t &s) { s.origin[0] = 0.05f; },
     {0x28, 0x80, 0x80, 0x00, 0x00, 0x80, 0x3f, 0x00}},
    {"moved 0.2 along x: origin x as 0.2 * 8 truncated",
     [](entity_snapshot_t &s) { s.origin[0] = 0.2f; },
     {0x28, 0x82, 0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00}},
    {"moved -0.2 along z",
     [](entity_snapshot_t &s) { s.origin[2] = -0.2f; },
     {0x28, 0x88, 0x80, 0xff, 0xff, 0x00, 0x00, 0x80, 0x3f, 0x00}},
    {"every member",
     [](entity_snapshot_t &s) {
         s.model_index = 5;
         s.frame = 6;
         s.colormap = 7;
         s.skin = 8;
         s.effects = 9;
         s.origin = vec3{{1, 2, 3}};
         s.angles = vec3{{90, 180, 270}};
         s.alpha = 0.5f;
         s.fullbright = 1;
     },
     {0x28, 0xbe, 0xbf, 5,    6,    7,   8,    9,    0x08, 0x00, 64,
      0x10, 0x00, 128,  0x18, 0x00, 192, 0x00, 0x00, 0x00, 0x3f, 0x01}},
    {"an angle that differs at all",
     [](entity_snapshot_t &s) { s.angles[2] = 0.01f; },
     {0x28, 0x80, 0x82, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00}},
    {"the solid flag",
     [](entity_snapshot_t &s) { s.flags = U_SOLID; },
     {0x28, 0x80, 0xc0, 0x00, 0x00, 0x80, 0x3f, 0x00}},
};

// The first word holds the entity number in its low nine bits and change bits above them. In
// 0x8028 the number is 0x28 = 40 and the top bit announces the second bit byte. That byte, alpha
// and fullbright are present even when nothing else has changed.
TEST(EntityDeltaTest, BytesOfEachChange)
{
    for (const DeltaCase &c : delta_cases) {
        entity_snapshot_t from = Snapshot(40), to = Snapshot(40);
        c.change(to);
        EXPECT_EQ(Delta(from, to), c.bytes) << c.what;
    }
}

// Runs the encoder against a started level, so entities pass through the real visibility, snapshot
// and frame storage steps before their bytes are checked.
class EntityEncodingTest : public WorldUpdateTest
{
  protected:
    void SetUp() override
    {
        WorldUpdateTest::SetUp();
        StartLevel();
    }
    // Sends one update to the client and decodes it again. `base` is the entity list the client
    // would hold for the frame a delta names; leave it null when a full list is expected.
    DecodedPacket Pass(client_record_t &client, const packet_entities_t *base = nullptr)
    {
        DecodedPacket p = DecodePacket(EntityPass(client), base);
        EXPECT_TRUE(p.ok) << p.error;
        return p;
    }
    // Frames sit in a ring indexed by the low bits of the sequence, so the reference shows another
    // frame's entities once a later sequence reaches the same slot.
    static const packet_entities_t &Frame(client_record_t &client, int sequence)
    {
        return client.frames[sequence & UPDATE_MASK].entities;
    }
};

// The entity list's bytes: from its code to the terminating zero word.
Bytes EntityListBytes(const Bytes &packet)
{
    for (size_t i = 0; i < packet.size(); i++) {
        // The search goes by byte value and does not parse messages, so nothing ahead of the list
        // in the packet may contain either code.
        if (packet[i] != server_entity_list && packet[i] != server_entity_delta_list) continue;
        return {packet.begin() + long(i), packet.end()};
    }
    return {};
}

// Only the frame differs from the baseline, so the high byte 0xa0 is the frame bit 0x20 plus the
// 0x80 that announces the second bit byte. Then come frame 4, alpha 1, fullbright 0 and the
// terminating zero word. The frame 4.75 is truncated, both on the wire and in the stored snapshot.
TEST_F(EntityEncodingTest, WithoutABaseEveryVisibleEntityIsCodedAgainstItsBaseline)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    edict_t *seen = Thing(-300, 0, 24);
    Thing(400, 0, 24); // in the sealed east room
    int n = NUM_FOR_EDICT(seen);
    // The baseline differs from the entity in its frame only.
    seen->baseline = Snapshot(0);
    // Origin and model must equal the entity's own, or their bits would be set as well.
    seen->baseline.origin = vec3{{-300, 0, 24}};
    seen->baseline.model_index = thing_model;
    ED_Float(seen, FIELD_FRAME) = 4.75f;

    Bytes packet = EntityPass(viewer);
    Bytes expected = {server_entity_list, uint8_t(n), 0xa0, 0x80, 4, 0, 0, 0x80, 0x3f, 0, 0, 0};
    EXPECT_EQ(EntityListBytes(packet), expected);
    const packet_entities_t &stored = Frame(viewer, viewer.channel.in_sequence);
    ASSERT_EQ(stored.num_entities, 1);
    EXPECT_EQ(stored.entities[0].number, n);
    EXPECT_EQ(stored.entities[0].frame, 4);
}

TEST_F(EntityEncodingTest, AgainstTheAcknowledgedFrameAnEntityThatLeftViewIsRemoved)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    edict_t *stays = Thing(-300, 0, 24);
    edict_t *leaves = Thing(-200, 0, 24);
    viewer.channel.in_sequence = 5;
    Pass(viewer);

    Place(leaves, 400, 0, 24);
    viewer.channel.in_sequence = 6;
    viewer.delta_sequence = 5;
    Bytes list = EntityListBytes(EntityPass(viewer));
    int s = NUM_FOR_EDICT(stays), l = NUM_FOR_EDICT(leaves);
    // The unchanged entity is written as its word, bit byte, alpha and fullbright.
    Bytes expected = {server_entity_delta_list,
                      5,
                      uint8_t(s),
                      0x80,
                      0x80,
                      0,
                      0,
                      0x80,
                      0x3f,
                      0,
                      uint8_t(l),
                      0x40,
                      0,
                      0};
    EXPECT_EQ(list, expected);
    EXPECT_EQ(Frame(viewer, 6).num_entities, 1);
}

// A packet every sequence, as to an honest client: a base 64 or more frames
// old has had its slot written again, and only a full list can follow.
TEST_F(EntityEncodingTest, ABaseWhoseSlotWasWrittenAgainGivesAFullList)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    Thing(-300, 0, 24);
    const int now = 300;
    struct Case {
        int age;
        bool delta;
    } cases[] = {{1, true}, {63, true}, {64, false}, {65, false}, {130, false}, {256, false}};
    for (const Case &c : cases) {
        for (int sequence = now - 140; sequence < now; sequence++) {
            viewer.channel.in_sequence = sequence;
            viewer.delta_sequence = -1;
            EntityPass(viewer);
        }
        viewer.channel.in_sequence = now;
        viewer.delta_sequence = (now - c.age) & 255;
        Bytes list = EntityListBytes(EntityPass(viewer));
        ASSERT_FALSE(list.empty()) << c.age;
        EXPECT_EQ(list[0], c.delta ? server_entity_delta_list : server_entity_list) << c.age;
    }
}

// A frame not written again since the client acknowledged it is still a base.
TEST_F(EntityEncodingTest, ABaseIsJudgedByTheSequenceStoredWithItsFrame)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    Thing(-300, 0, 24);
    viewer.channel.in_sequence = 10;
    Pass(viewer);
    viewer.channel.in_sequence = 10 + 40; // nothing sent in between
    viewer.delta_sequence = 10;
    EXPECT_EQ(EntityListBytes(EntityPass(viewer))[0], server_entity_delta_list);

    viewer.channel.in_sequence = 10 + 256 + 40; // the same low byte, 296 frames on
    viewer.delta_sequence = 10;
    EXPECT_EQ(EntityListBytes(EntityPass(viewer))[0], server_entity_list);
}

// Six more entities are in view than a packet may hold. They are created in rising number order,
// so the first ones made are the ones that must survive the limit.
TEST_F(EntityEncodingTest, SixtyFourEntitiesAtMostTheLowestNumbersFirst)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    std::vector<int> numbers;
    for (int i = 0; i < MAX_PACKET_ENTITIES + 6; i++)
        numbers.push_back(NUM_FOR_EDICT(Thing(-700 + 8 * i, 40, 24)));
    DecodedPacket p = Pass(viewer);
    ASSERT_EQ(p.entities.list.size(), size_t(MAX_PACKET_ENTITIES));
    for (int i = 0; i < MAX_PACKET_ENTITIES; i++)
        EXPECT_EQ(p.entities.list[size_t(i)].number, numbers[size_t(i)]);
    // The stored frame is cut the same way. It has to match what was sent, because later deltas
    // are computed from it.
    EXPECT_EQ(Frame(viewer, 0).num_entities, MAX_PACKET_ENTITIES);
}

TEST_F(EntityEncodingTest, NailsGoApartPackedAndThirtyTwoAtMost)
{
    sv.model_precache[4] = "progs/spike.mdl";
    sv.model_precache[5] = "progs/s_spike.mdl";
    // The level start has already searched the model list, so the search must run again after the
    // list is changed here.
    SV_FindModelNumbers();
    client_record_t &viewer = Player(0, -400, 0, 24);
    Thing(-300, 0, 24);
    // One nail over the limit, alternating between the two models so that both are recognised as
    // nails. The ordinary entity above must stay in the entity list.
    for (int i = 0; i < MAX_NAILS + 1; i++)
        Thing(-700 + 16 * i, -64, 64, i % 2 ? 5 : 4);
    DecodedPacket p = Pass(viewer);
    EXPECT_EQ(p.entities.list.size(), 1u);
    ASSERT_EQ(p.nails.size(), size_t(MAX_NAILS));
    // x (-700 + 4096) / 2 = 1698, y (-64 + 4096) / 2 = 2016, z (64 + 4096) / 2 = 2080.
    EXPECT_EQ(p.nails[0], Bytes({0xa2, 0x06, 0x7e, 0x20, 0x08, 0x00}));
    // Nails come after the entity list, as a message of their own.
    const std::vector<int> codes = {server_player_info, server_entity_list, server_nails};
    EXPECT_EQ(p.codes, codes);
}

struct NailCase {
    float origin[3];
    float angles[3];
    Bytes bytes;
};

// Halving drops the odd unit: x 1 gives 4097 / 2 = 2048, the same as x 0. For 5000 the result is
// 9096 / 2 = 4548 = 0x11c4, of which twelve bits keep 0x1c4, so it reads back as a different
// place.
TEST(NailPackingTest, SixBytesPerNail)
{
    const NailCase cases[] = {
        // x 0, y 2048, z 4095, pitch 0, yaw 0
        {{-4096, 0, 4095}, {0, 0, 0}, {0x00, 0x00, 0x80, 0xff, 0x0f, 0x00}},
        // pitch 90 * 16 / 360 = 4, yaw 90 * 256 / 360 = 64
        {{0, 0, 0}, {90, 90, 0}, {0x00, 0x08, 0x80, 0x00, 0x48, 0x40}},
        // pitch -45 truncates to -2, its low four bits 14; yaw 359 to 255
        {{1, 3, 5}, {-45, 359, 0}, {0x00, 0x18, 0x80, 0x02, 0xe8, 0xff}},
        // a coordinate off the range keeps to its twelve bits
        {{5000, 0, 0}, {0, 0, 0}, {0xc4, 0x01, 0x80, 0x00, 0x08, 0x00}},
    };
    for (const NailCase &c : cases) {
        uint8_t out[NAIL_BYTES];
        SV_PackNail(c.origin, c.angles, out);
        EXPECT_EQ(Bytes(out, out + NAIL_BYTES), c.bytes) << c.origin[0] << " " << c.angles[0];
    }
}

// A number of -1 means the model is not in the list. The search ends at the first empty entry, so
// a name behind a gap is not found even though it is there.
TEST_F(EntityEncodingTest, ModelNumbersComeFromThePrecacheListUpToItsFirstEmptyEntry)
{
    EXPECT_EQ(sv_player_model, 2);
    EXPECT_EQ(sv_nail_model, -1);
    EXPECT_EQ(sv_super_nail_model, -1);
    sv.model_precache[4] = "progs/s_spike.mdl";
    sv.model_precache[6] = "progs/spike.mdl"; // after the empty entry 5: not in the list
    SV_FindModelNumbers();
    EXPECT_EQ(sv_super_nail_model, 4);
    EXPECT_EQ(sv_nail_model, -1);
}

// The first entity leaves both fields alone and must come out opaque and not fullbright. The
// second shows that alpha arrives unrounded while fullbright 2.9 is truncated to 2.
TEST_F(EntityEncodingTest, OptionalAlphaAndFullbright)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    edict_t *clear = Thing(-300, 0, 24);
    edict_t *faint = Thing(-250, 0, 24);
    ED_FieldValueByName(faint, "alpha")->f = 0.25f;
    ED_FieldValueByName(faint, "fullbright")->f = 2.9f;
    DecodedPacket p = Pass(viewer);
    ASSERT_EQ(p.entities.list.size(), 2u);
    EXPECT_EQ(p.entities.list[0].number, NUM_FOR_EDICT(clear));
    EXPECT_EQ(p.entities.list[0].alpha, 1.0f);
    EXPECT_EQ(p.entities.list[0].fullbright, 0);
    EXPECT_EQ(p.entities.list[1].alpha, 0.25f);
    EXPECT_EQ(p.entities.list[1].fullbright, 2);
}

// Each entity lacks just one of the two, the model number or the model name, and either lack is
// enough to keep it out.
TEST_F(EntityEncodingTest, EntitiesWithoutAModelAreNotSent)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    edict_t *no_index = Thing(-300, 0, 24);
    edict_t *no_name = Thing(-250, 0, 24);
    ED_Float(no_index, FIELD_MODEL_INDEX) = 0;
    ED_Int(no_name, FIELD_MODEL) = 0;
    EXPECT_TRUE(Pass(viewer).entities.list.empty());
}

// Numbers from 512 on cannot be told to any client: those entities are left
// out, named once per level, and the others are still sent.
TEST_F(EntityEncodingTest, EntitiesNumberedPastTheWireAreLeftOut)
{
    client_record_t &viewer = Player(0, -400, 0, 24);
    edict_t *low = Thing(-300, 0, 24);
    edict_t *e = low;
    while (NUM_FOR_EDICT(e) < MAX_WIRE_ENTITIES - 2)
        e = Thing(400, 0, 24); // out of sight in the east room
    edict_t *last = Thing(-300, 20, 24);
    edict_t *high = Thing(-300, 40, 24);
    edict_t *higher = Thing(-300, 60, 24);
    ASSERT_EQ(NUM_FOR_EDICT(high), MAX_WIRE_ENTITIES);
    ASSERT_EQ(NUM_FOR_EDICT(higher), MAX_WIRE_ENTITIES + 1);
    ED_Int(high, FIELD_CLASSNAME) = PR_StringNumber("misc_lamp");

    std::string out = CaptureOutput([&] {
        for (int sequence = 1; sequence <= 3; sequence++) {
            viewer.channel.in_sequence = sequence;
            DecodedPacket p = Pass(viewer);
            ASSERT_EQ(p.entities.list.size(), 2u);
            EXPECT_EQ(p.entities.list[0].number, NUM_FOR_EDICT(low));
            EXPECT_EQ(p.entities.list[1].number, NUM_FOR_EDICT(last));
        }
    });
    EXPECT_EQ(out, "WARNING: entity 512 (misc_lamp) is not sent: entity numbers stop at 511\n"
                   "WARNING: entity 513 (no classname) is not sent: entity numbers stop at 511\n");

    SV_FindModelNumbers(); // as at the next level spawn
    viewer.channel.in_sequence = 4;
    out = CaptureOutput([&] { Pass(viewer); });
    EXPECT_NE(out.find("WARNING: entity 512 (misc_lamp)"), std::string::npos) << out;
}

using EntityNumberDeathTest = EntityEncodingTest;

// Number 0 cannot be sent because a zero word ends the list, and 512 no longer fits the nine
// number bits. The check is on the state being written, not on the one it is compared with.
TEST_F(EntityNumberDeathTest, NumbersOutsideTheWireRangeStopTheServer)
{
    entity_snapshot_t from = Snapshot(1);
    entity_snapshot_t unset = Snapshot(0), high = Snapshot(MAX_WIRE_ENTITIES);
    uint8_t store[64];
    msgbuf_t msg;
    SZ_Init(&msg, store, sizeof(store), false);
    EXPECT_SERVER_ERROR(SV_WriteDelta(&from, &unset, &msg), "Unset entity number");
    EXPECT_SERVER_ERROR(SV_WriteDelta(&from, &high, &msg), "Entity number >= 512");
    entity_snapshot_t last = Snapshot(MAX_WIRE_ENTITIES - 1);
    SV_WriteDelta(&from, &last, &msg);
    // Reads the first word of the buffer, so it also relies on the two refused calls having left
    // nothing in it.
    EXPECT_EQ(ReadU16(msg.data) & U_NUMBER_MASK, MAX_WIRE_ENTITIES - 1);
}

// Equal but for the angles, which the byte encoding keeps to within one step
// of a turn (and reads back between -180 and 180).
bool SameOnTheWire(const entity_snapshot_t &want, const entity_snapshot_t &got)
{
    for (int k = 0; k < 3; k++) {
        if (want.origin[k] != got.origin[k]) return false;
        // Takes the difference the short way round, so 359 and -1 count as equal rather than a
        // full turn apart.
        float turn = std::fabs(std::remainder(want.angles[k] - got.angles[k], 360.0f));
        if (turn > 360.0f / 256.0f) return false;
    }
    return want.number == got.number && want.flags == got.flags &&
           want.model_index == got.model_index && want.frame == got.frame &&
           want.colormap == got.colormap && want.skin == got.skin && want.effects == got.effects &&
           want.alpha == got.alpha && want.fullbright == got.fullbright;
}

// Random lists of random states (coordinates in eighths, which the wire
// carries exactly), each frame's coded against the last frame the client
// received, as it asks; `loss_percent` of the packets never arrive. Every
// packet that arrives decodes to the list the server sent.
class RandomListsTest : public EntityEncodingTest
{
  protected:
    entity_snapshot_t RandomState(int number)
    {
        // Each value is drawn from what its wire field can carry: bytes for the small members,
        // whole 256ths of a turn for the angles. The flags stay at zero.
        entity_snapshot_t s = Snapshot(number);
        for (int k = 0; k < 3; k++) {
            s.origin[k] = GridCoord();
            s.angles[k] = float(random() % 256) * 360.0f / 256.0f;
        }
        s.model_index = int(random() % 256);
        s.frame = int(random() % 256);
        s.colormap = int(random() % 256);
        s.skin = int(random() % 256);
        s.effects = int(random() % 256);
        s.alpha = float(random() % 100) / 100.0f;
        s.fullbright = int(random() % 2);
        return s;
    }
    // Yields -500 to 499.875 in steps of an eighth, so the encoder's truncation loses nothing and
    // the origins can be compared exactly.
    float GridCoord() { return float(int(random() % 8000) - 4000) / 8.0f; }

    // About one entity number in eight; most entities kept from the frame
    // before change a few members only.
    void MakeFrame(const packet_entities_t &before, packet_entities_t *now)
    {
        now->num_entities = 0;
        // Walks the numbers upwards so the list comes out sorted by number. One in eight of 511 is
        // about 64, so the limit is reached in some frames.
        for (int n = 1; n < MAX_WIRE_ENTITIES && now->num_entities < MAX_PACKET_ENTITIES; n++) {
            const entity_snapshot_t *kept = nullptr;
            for (int i = 0; i < before.num_entities; i++)
                if (before.entities[i].number == n) kept = &before.entities[i];
            // Entities of the earlier frame are dropped by the same odds as others, so successive
            // frames contain many removals and additions.
            if (random() % 8) continue;
            entity_snapshot_t s = RandomState(n);
            // Three in four of the entities that stay keep their old state with small edits; the
            // rest change completely.
            if (kept && random() % 4) {
                s = *kept;
                if (random() % 2) s.origin[random() % 3] = GridCoord();
                if (random() % 2) s.frame = int(random() % 256);
            }
            now->entities[now->num_entities++] = s;
        }
    }

    void Run(unsigned loss_percent, int frames)
    {
        for (int n = 1; n < MAX_WIRE_ENTITIES; n++)
            EDICT_NUM(n)->baseline = RandomState(0);
        client_record_t &client = Player(0, -400, 0, 24);
        std::map<int, packet_entities_t> received; // what the client decoded, by sequence
        int last = -1, arrived = 0;
        for (int sequence = 0; sequence < frames; sequence++) {
            client.channel.in_sequence = sequence;
            client.frames[sequence & UPDATE_MASK].entities_sequence = sequence;
            packet_entities_t &now = client.frames[sequence & UPDATE_MASK].entities;
            MakeFrame(client.frames[(sequence - 1) & UPDATE_MASK].entities, &now);
            // The client names its last frame while the server still holds it.
            client.delta_sequence = last >= 0 && sequence - last < UPDATE_BACKUP ? last & 255 : -1;
            uint8_t store[8192];
            msgbuf_t msg;
            SZ_Init(&msg, store, sizeof(store), false);
            SV_EmitPacketEntities(&client, &now, &msg);
            if (random() % 100 < loss_percent) continue;

            const packet_entities_t *base = client.delta_sequence >= 0 ? &received[last] : nullptr;
            DecodedPacket p = DecodePacket(msg, base);
            ASSERT_TRUE(p.ok) << p.error;
            ASSERT_EQ(p.entities.carried, 0);
            ASSERT_EQ(p.entities.list.size(), size_t(now.num_entities)) << "frame " << sequence;
            for (int i = 0; i < now.num_entities; i++) {
                const entity_snapshot_t &want = now.entities[i];
                ASSERT_TRUE(SameOnTheWire(want, p.entities.list[size_t(i)]))
                    << "frame " << sequence << " entity " << want.number;
            }
            packet_entities_t &kept = received[sequence];
            kept.num_entities = now.num_entities;
            std::copy(p.entities.list.begin(), p.entities.list.end(), kept.entities);
            last = sequence;
            arrived++;
        }
        EXPECT_GT(arrived, frames * int(100 - loss_percent) / 100 - frames / 10);
    }

    // The fixed seed gives the same sequence of values on every run, so a failure can be repeated.
    std::mt19937 random{14};
};

TEST_F(RandomListsTest, EachFrameDecodesToWhatWasEncoded)
{
    Run(0, 300);
}

// Losses make the client name older bases, and after a long enough gap none at all, which the
// lossless run does not exercise.
TEST_F(RandomListsTest, BehindTwentyPercentLossTheClientStillHoldsTheServersStates)
{
    Run(20, 400);
}

using ModelNumbersTest = SpawnTest;

TEST_F(ModelNumbersTest, AreFoundAtEverySpawn)
{
    // Stale numbers as an earlier level might leave them. The spawn must replace both, setting -1
    // for the nail model that this level does not list.
    sv_player_model = 9;
    sv_nail_model = 7;
    WriteMap("rooms", SealedRooms());
    WriteProgram();
    Spawn("rooms");
    EXPECT_EQ(sv_player_model, 2);
    EXPECT_EQ(sv_nail_model, -1);
}

} // namespace
