// The client's reader of server messages: every code's payload from exact
// bytes, the state it updates, and the loud failures on what it cannot read.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "client_bytes.h"
#include "client_state.h"
#include "server_message_reader.h"

namespace
{

using ClientReaderTest = ClientStateTest;

// Feeds handwritten datagrams to CL_ParseServerMessage through the fixture's Read and checks the
// client state they leave. A message is a code byte and its payload, with coordinates in eighths
// of a unit and angle bytes in 256ths of a turn. MessageCases serves two tests: one reads its
// entries whole, the other cuts them at every length. Player, nail and entity tests pass their own
// sequence, because frames sit in a ring of 64 slots picked by sequence & 63. Loops over cases
// clear the state before each read, so no result depends on the case before.
TEST_F(ClientReaderTest, ConnectionDataStartsTheLevel)
{
    // A leftover name, so that the size of 1 at the end proves a reset. Slot 0 stays in a fresh
    // list, as names are stored from index 1.
    cl->model_list.push_back("maps/old.bsp");
    Bytes b;
    // 0x81 packs two things: the top bit marks a spectator and the rest is the slot, 1.
    b.B({11}).L(28).L(3).Str("mp").B({0x81}).Str("The Arena");
    for (int i = 0; i < 10; i++)
        b.F(float(i) * 10 + 0.5f);
    // A second message right behind the ten floats: the track becomes 4 only if the reader
    // consumed exactly those floats.
    b.B({32, 4});
    ASSERT_TRUE(Read(b)) << cl->error;
    const cl_server_data_t &s = cl->server;
    EXPECT_TRUE(s.received);
    EXPECT_EQ(s.spawn_count, 3);
    EXPECT_EQ(s.game_dir, "mp");
    EXPECT_EQ(s.player_slot, 1);
    EXPECT_TRUE(s.spectator);
    EXPECT_EQ(s.level_name, "The Arena");
    EXPECT_FLOAT_EQ(s.move_vars[0], 0.5f);
    EXPECT_FLOAT_EQ(s.move_vars[9], 90.5f);
    EXPECT_EQ(cl->music_track, 4);
    EXPECT_EQ(cl->model_list.size(), 1u) << "the old level's lists are gone";
}

// The payload ends after the level name, without the ten floats, yet the error has to name the
// protocol rather than the missing bytes.
TEST_F(ClientReaderTest, ConnectionDataOfAnotherProtocolFails)
{
    Bytes b;
    b.B({11}).L(27).L(3).Str("mp").B({0}).Str("x");
    EXPECT_FALSE(Read(b));
    EXPECT_NE(cl->error.find("protocol 27"), std::string::npos) << cl->error;
    EXPECT_FALSE(cl->server.received);
}

// One or more whole messages, with a check that runs on the state after a successful read. The
// name labels failures.
struct MessageCase {
    const char *name;
    Bytes bytes;
    std::function<void(const cl_state_t &)> check;
};

// Entries must work on a freshly cleared state, since both users clear before reading. They must
// also be free of optional trailing bytes: any shorter prefix has to be either cut short or a run
// of whole messages.
std::vector<MessageCase> MessageCases()
{
    std::vector<MessageCase> cases;
    auto add = [&](const char *name, Bytes b, std::function<void(const cl_state_t &)> c) {
        cases.push_back({name, b, c});
    };
    // 200 shows that the byte form is unsigned; the long form below carries -70000, which would
    // not fit in 16 bits.
    add("stat", Bytes().B({3, 4, 200}), [](auto &c) { EXPECT_EQ(c.stats[4], 200); });
    add("long stat", Bytes().B({38, 11}).L(-70000),
        [](auto &c) { EXPECT_EQ(c.stats[11], -70000); });
    add("print", Bytes().B({8, 2}).Str("hello\n"), [](auto &c) {
        ASSERT_EQ(c.printed.size(), 1u);
        EXPECT_FALSE(c.printed[0].centre);
        EXPECT_EQ(c.printed[0].level, 2);
        EXPECT_EQ(c.printed[0].text, "hello\n");
    });
    add("centre print", Bytes().B({26}).Str("Fight!"), [](auto &c) {
        ASSERT_EQ(c.printed.size(), 1u);
        EXPECT_TRUE(c.printed[0].centre);
        EXPECT_EQ(c.printed[0].text, "Fight!");
    });
    // Text from separate messages is appended in order of arrival, not replaced.
    add("command text", Bytes().B({9}).Str("cmd spawn 3 0\n").B({9}).Str("skins\n"),
        [](auto &c) { EXPECT_EQ(c.stuffed_text, "cmd spawn 3 0\nskins\n"); });
    // An angle byte times 360/256: 64 gives 90, and 192 gives -90 rather than 270, because the
    // upper half of the range is negative.
    add("set view angles", Bytes().B({10, 64, 192, 0}), [](auto &c) {
        EXPECT_TRUE(c.view_angles_forced);
        EXPECT_FLOAT_EQ(c.view_angles[0], 90);
        EXPECT_FLOAT_EQ(c.view_angles[1], -90);
    });
    // 63 is the last valid style; 64 is refused in NumbersThatIndexTablesAreChecked.
    add("light style", Bytes().B({12, 63}).Str("azazaz"),
        [](auto &c) { EXPECT_EQ(c.light_styles[63], "azazaz"); });
    add("frags", Bytes().B({14, 31}).S(-3), [](auto &c) { EXPECT_EQ(c.players[31].frags, -3); });
    add("damage", Bytes().B({19, 5, 20}).Coord(8).Coord(-16).Coord(0.5f), [](auto &c) {
        EXPECT_EQ(c.damage_count, 1);
        EXPECT_EQ(c.damage.armour, 5);
        EXPECT_EQ(c.damage.health, 20);
        EXPECT_FLOAT_EQ(c.damage.source[1], -16);
        EXPECT_FLOAT_EQ(c.damage.source[2], 0.5f);
    });
    // After four single bytes, origin and angle alternate axis by axis: x, pitch, y, yaw, z, roll.
    // The byte 128 is exactly half a turn and reads as -180.
    add("static entity",
        Bytes().B({20, 7, 1, 0, 2}).Coord(10).B({64}).Coord(20).B({128}).Coord(-30).B({0}),
        [](auto &c) {
            ASSERT_EQ(c.static_entities.size(), 1u);
            const entity_snapshot_t &e = c.static_entities[0];
            EXPECT_EQ(e.model_index, 7);
            EXPECT_EQ(e.frame, 1);
            EXPECT_EQ(e.skin, 2);
            EXPECT_FLOAT_EQ(e.origin[2], -30);
            EXPECT_FLOAT_EQ(e.angles[0], 90);
            EXPECT_FLOAT_EQ(e.angles[1], -180);
        });
    // The same layout as a static entity, behind a 16-bit entity number; 511 is the highest
    // accepted. Alpha is not on the wire, so the reader has to supply 1.
    add("baseline",
        Bytes().B({22}).S(511).B({3, 0, 0, 0}).Coord(1).B({0}).Coord(2).B({32}).Coord(3).B({0}),
        [](auto &c) {
            EXPECT_EQ(c.baselines[511].number, 511);
            EXPECT_EQ(c.baselines[511].model_index, 3);
            EXPECT_FLOAT_EQ(c.baselines[511].origin[1], 2);
            EXPECT_FLOAT_EQ(c.baselines[511].angles[1], 45);
            EXPECT_FLOAT_EQ(c.baselines[511].alpha, 1.0f);
        });
    add("pause", Bytes().B({24, 1}), [](auto &c) { EXPECT_TRUE(c.paused); });
    add("static sound", Bytes().B({29}).Coord(1).Coord(2).Coord(3).B({9, 255, 64}), [](auto &c) {
        ASSERT_EQ(c.static_sounds.size(), 1u);
        EXPECT_EQ(c.static_sounds[0].sound_index, 9);
        EXPECT_EQ(c.static_sounds[0].volume, 255);
        EXPECT_EQ(c.static_sounds[0].attenuation, 64);
    });
    add("music track", Bytes().B({32, 7}), [](auto &c) { EXPECT_EQ(c.music_track, 7); });
    add("ping", Bytes().B({36, 2}).S(123), [](auto &c) { EXPECT_EQ(c.players[2].ping, 123); });
    add("enter time", Bytes().B({37, 2}).F(12.5f),
        [](auto &c) { EXPECT_FLOAT_EQ(c.players[2].enter_time, 12.5f); });
    add("user info", Bytes().B({40, 5}).L(17).Str("\\name\\Ann\\team\\red"), [](auto &c) {
        EXPECT_EQ(c.players[5].userid, 17);
        EXPECT_STREQ(CL_PlayerName(&c, 5), "Ann");
    });
    // The size comes first, then the percentage, then that many bytes. A size of -1, in the next
    // entry, means refusal and is still followed by the percentage byte.
    add("download block", Bytes().B({41}).S(3).B({50, 'a', 'b', 'c'}), [](auto &c) {
        EXPECT_EQ(c.download.percent, 50);
        EXPECT_EQ(std::string(c.download.data.begin(), c.download.data.end()), "abc");
    });
    add("download refused", Bytes().B({41}).S(-1).B({0}),
        [](auto &c) { EXPECT_TRUE(c.download.refused); });
    // Two messages in one datagram add up: 3 + 2 = 5.
    add("choke count", Bytes().B({44, 3, 44, 2}), [](auto &c) { EXPECT_EQ(c.choke_count, 5); });
    add("max speed", Bytes().B({49}).F(250), [](auto &c) { EXPECT_FLOAT_EQ(c.max_speed, 250); });
    add("entity gravity", Bytes().B({50}).F(0.5f),
        [](auto &c) { EXPECT_FLOAT_EQ(c.entity_gravity, 0.5f); });
    // Replaces a single key inside the string that the first message stored.
    add("set user info", Bytes().B({40, 6}).L(1).Str("\\name\\Bo").B({51, 6}).Str("name").Str("Cy"),
        [](auto &c) { EXPECT_STREQ(CL_PlayerName(&c, 6), "Cy"); });
    add("server info", Bytes().B({52}).Str("maxclients").Str("8"),
        [](auto &c) { EXPECT_STREQ(Info_ValueForKey(c.server_info, "maxclients"), "8"); });
    add("packet loss", Bytes().B({53, 9, 12}),
        [](auto &c) { EXPECT_EQ(c.players[9].packet_loss, 12); });
    add("team status", Bytes().B({54}).Coord(1).Coord(2).Coord(3).S(75).B({10, 100, 3}),
        [](auto &c) {
            EXPECT_EQ(c.team_status.health, 75);
            EXPECT_EQ(c.team_status.status[1], 100);
        });
    // The low three bits of the word are the channel and the bits above them the entity: 2 | (33
    // << 3) is 266. With neither top bit set no volume or attenuation byte follows, and 255 and
    // 1.0 stand in.
    add("sound with defaults", Bytes().B({6}).S(2 | (33 << 3)).B({4}).Coord(8).Coord(16).Coord(24),
        [](auto &c) {
            ASSERT_EQ(c.sounds.size(), 1u);
            EXPECT_EQ(c.sounds[0].channel, 2);
            EXPECT_EQ(c.sounds[0].entity, 33);
            EXPECT_EQ(c.sounds[0].volume, 255);
            EXPECT_FLOAT_EQ(c.sounds[0].attenuation, 1.0f);
            EXPECT_EQ(c.sounds[0].sound_index, 4);
            EXPECT_FLOAT_EQ(c.sounds[0].origin[2], 24);
        });
    // 0xC000 sets both top bits, so a volume and an attenuation byte precede the sound index.
    // Attenuation travels in 64ths: 128 is 2.0.
    add("sound with volume and attenuation",
        Bytes().B({6}).S(1 | (7 << 3) | 0xC000).B({128, 128, 5}).Coord(0).Coord(0).Coord(0),
        [](auto &c) {
            ASSERT_EQ(c.sounds.size(), 1u);
            EXPECT_EQ(c.sounds[0].volume, 128);
            EXPECT_FLOAT_EQ(c.sounds[0].attenuation, 2.0f);
            EXPECT_EQ(c.sounds[0].sound_index, 5);
        });
    add("disconnect", Bytes().B({2}), [](auto &c) { EXPECT_TRUE(c.disconnected); });
    return cases;
}

TEST_F(ClientReaderTest, EveryMessageUpdatesItsState)
{
    for (const MessageCase &c : MessageCases()) {
        SCOPED_TRACE(c.name);
        // Needed for checks such as a list size of exactly 1, which earlier cases would upset.
        CL_ClearState(cl.get());
        ASSERT_TRUE(Read(c.bytes)) << cl->error;
        c.check(*cl);
    }
}

// Every message cut anywhere inside its payload is refused, naming it.
TEST_F(ClientReaderTest, EveryCutPayloadFailsLoudly)
{
    for (const MessageCase &c : MessageCases()) {
        // Starts at 1 and stops before the full size, so neither an empty nor a complete datagram
        // is tried; a one-byte message such as disconnect gives no cuts at all.
        for (size_t length = 1; length < c.bytes.data.size(); length++) {
            SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(length));
            CL_ClearState(cl.get());
            Bytes cut;
            cut.data.assign(c.bytes.data.begin(), c.bytes.data.begin() + long(length));
            // For example, the choke count entry {44, 3, 44, 2} cut to 2 is one complete message.
            if (Read(cut)) {
                // A cut between two whole messages is two whole messages.
                continue;
            }
            EXPECT_NE(cl->error.find("is cut short"), std::string::npos) << cl->error;
        }
    }
}

TEST_F(ClientReaderTest, UnknownCodesFailLoudly)
{
    // The valid statistic in front takes bytes 0 to 2, which puts the bad code at byte 3, the
    // position the error must report.
    for (int code : {0, 1, 4, 55, 200, 255}) {
        SCOPED_TRACE(code);
        CL_ClearState(cl.get());
        EXPECT_FALSE(Read(Bytes().B({3, 0, 1, code})));
        EXPECT_EQ(cl->error, "unknown server message code " + std::to_string(code) + " at byte 3");
        EXPECT_EQ(cl->stats[0], 1) << "what came before was read";
    }
}

TEST_F(ClientReaderTest, NumbersThatIndexTablesAreChecked)
{
    // Mostly the first value past a table's end, with a payload long enough that the number itself
    // is the cause of failure. Entity -1 must be read as signed to be named that way. The nail
    // count has no nails behind it, so it must be refused before any are read.
    const std::pair<const char *, Bytes> cases[] = {
        {"statistic 32", Bytes().B({3, 32, 0})},
        {"statistic 32", Bytes().B({38, 32}).L(0)},
        {"light style 64", Bytes().B({12, 64}).Str("a")},
        {"player slot 32", Bytes().B({14, 32}).S(0)},
        {"player slot 255", Bytes().B({40, 255}).L(1).Str("")},
        {"player slot 32", Bytes().B({42, 32}).S(0).Coord(0).Coord(0).Coord(0).B({0})},
        {"entity 512",
         Bytes().B({22}).S(512).B({0, 0, 0, 0}).Coord(0).B({0}).Coord(0).B({0}).Coord(0).B({0})},
        {"entity -1",
         Bytes().B({22}).S(-1).B({0, 0, 0, 0}).Coord(0).B({0}).Coord(0).B({0}).Coord(0).B({0})},
        {"player slot 40", Bytes()
                               .B({11})
                               .L(28)
                               .L(1)
                               .Str("mp")
                               .B({40})
                               .Str("x")
                               .F(0)
                               .F(0)
                               .F(0)
                               .F(0)
                               .F(0)
                               .F(0)
                               .F(0)
                               .F(0)
                               .F(0)
                               .F(0)},
        {"33 nails", Bytes().B({43, 33})},
        {"-2 bytes", Bytes().B({41}).S(-2).B({0})},
    };
    for (const auto &[expected, bytes] : cases) {
        SCOPED_TRACE(expected);
        CL_ClearState(cl.get());
        EXPECT_FALSE(Read(bytes));
        EXPECT_NE(cl->error.find(expected), std::string::npos) << cl->error;
    }
}

TEST_F(ClientReaderTest, ListsArriveInPiecesAndNameWhereToContinue)
{
    // A piece holds the index to start from, names up to an empty string, and the index to ask for
    // next, where 0 means complete. Starting at 0 stores the names at 1 and 2; the next piece
    // starts at 2 and stores at 3.
    ASSERT_TRUE(
        Read(Bytes().B({45, 0}).Str("maps/start.bsp").Str("progs/player.mdl").Str("").B({2})));
    EXPECT_EQ(cl->model_list_next, 2);
    ASSERT_TRUE(Read(Bytes().B({45, 2}).Str("progs/spike.mdl").Str("").B({0})));
    EXPECT_EQ(cl->model_list_next, 0);
    // Three names plus the unused slot 0.
    ASSERT_EQ(cl->model_list.size(), 4u);
    EXPECT_EQ(cl->model_list[1], "maps/start.bsp");
    EXPECT_EQ(cl->model_list[3], "progs/spike.mdl");

    ASSERT_TRUE(Read(Bytes().B({46, 0}).Str("").B({0})));
    EXPECT_EQ(cl->sound_list_next, 0);
    EXPECT_EQ(cl->sound_list.size(), 1u);

    CL_ClearState(cl.get());
    // The first name after index 255 would land in entry 256, past the end of the table.
    EXPECT_FALSE(Read(Bytes().B({46, 255}).Str("one.wav").Str("").B({0})));
    EXPECT_NE(cl->error.find("entry 256 is out of range"), std::string::npos) << cl->error;
}

TEST_F(ClientReaderTest, PlayerInfoWithEveryField)
{
    Bytes b;
    // All nine low bits are set, so each optional field follows, in the order written here.
    b.B({42, 3}).S(0x1FF).Coord(100).Coord(-200).Coord(24.5f).B({6});
    b.B({13});                                            // msec
    // The command has a flag byte of its own naming the fields that follow. Its angles are 16 bits
    // wide: 16384 * 360 / 65536 = 90.
    b.B({0x80 | 0x04 | 0x20}).S(16384).S(400).B({1, 12}); // yaw 90, forward 400, buttons 1, msec 12
    b.S(320).S(-10).S(270);                               // velocity
    b.B({2, 1, 8, 4});                                    // model, skin, effects, weapon frame
    ASSERT_TRUE(Read(b, 70)) << cl->error;
    // Sequence 70 lands in slot 6.
    const cl_player_state_t &p = cl->frames[70 & 63].players[3];
    ASSERT_TRUE(p.present);
    EXPECT_FLOAT_EQ(p.origin[0], 100);
    EXPECT_FLOAT_EQ(p.origin[2], 24.5f);
    EXPECT_EQ(p.frame, 6);
    EXPECT_EQ(p.msec, 13);
    EXPECT_FLOAT_EQ(p.command.angles[1], 90);
    EXPECT_EQ(p.command.forward_move, 400);
    EXPECT_EQ(p.command.buttons, 1);
    EXPECT_EQ(p.command.msec, 12);
    EXPECT_FLOAT_EQ(p.velocity[1], -10);
    EXPECT_EQ(p.model_index, 2);
    EXPECT_EQ(p.weapon_frame, 4);
    EXPECT_FALSE(cl->frames[70 & 63].players[2].present);

    // The next datagram's frame starts without players.
    ASSERT_TRUE(Read(Bytes().B({42, 0}).S(0x200).Coord(0).Coord(0).Coord(0).B({0}), 71));
    EXPECT_TRUE(cl->frames[71 & 63].players[0].present);
    // This bit adds no payload: the message ends after the origin and the frame byte, and the bit
    // is simply kept.
    EXPECT_EQ(cl->frames[71 & 63].players[0].bits, 0x200);
    EXPECT_FALSE(cl->frames[71 & 63].players[3].present);
}

// A nail takes six bytes: three 12-bit coordinates, a 4-bit pitch and an 8-bit yaw. Low bits come
// first, so 0x80 holds the upper eight bits of y (128 * 16 = 2048), and 0x4F holds the top of z in
// its low half and pitch 4 in its high half.
TEST_F(ClientReaderTest, NailsUnpack)
{
    // (-4096, 0, 4095) packs x = 0, y = 2048, z = 4095; pitch 4 of 16, yaw 64 of 256.
    ASSERT_TRUE(Read(Bytes().B({43, 1, 0x00, 0x00, 0x80, 0xFF, 0x4F, 64}), 5)) << cl->error;
    const cl_frame_t &f = cl->frames[5];
    ASSERT_EQ(f.nail_count, 1);
    EXPECT_FLOAT_EQ(f.nails[0].origin[0], -4096);
    EXPECT_FLOAT_EQ(f.nails[0].origin[1], 0);
    // Unpacking is value * 2 - 4096, so 4095 gives 4094 and the odd unit is lost.
    EXPECT_FLOAT_EQ(f.nails[0].origin[2], 4094); // 2-unit resolution
    EXPECT_FLOAT_EQ(f.nails[0].pitch, 90);
    EXPECT_FLOAT_EQ(f.nails[0].yaw, 90);
}

class ClientEntityListTest : public ClientReaderTest
{
  protected:
    void SetUp() override
    {
        // Has to run first: it creates and clears the state whose baselines are filled below.
        ClientReaderTest::SetUp();
        for (int number : {40, 41, 42}) {
            // Model and x differ per entity (40 has model 10 and x 40), so a value taken from the
            // wrong baseline shows.
            entity_snapshot_t &base = cl->baselines[number];
            base.number = number;
            base.model_index = number - 30;
            base.origin[0] = float(number);
            base.alpha = 1.0f;
        }
    }
    // A delta with the second byte: U_MOREBITS, U_EXTRA, alpha 1, fullbright 0.
    static Bytes Delta(int number, int word_bits, int more_bits, const Bytes &fields)
    {
        Bytes b;
        // The entity number shares its word with the flags: 40 with 0x200 becomes 0x8228. The
        // fields must be given in the reader's order, and they sit between the flag bytes and the
        // alpha.
        b.S(number | word_bits | 0x8000).B({more_bits | 0x80}).Add(fields).F(1.0f).B({0});
        return b;
    }
    const packet_entities_t &List(int sequence) { return cl->frames[sequence & 63].entities; }
};

TEST_F(ClientEntityListTest, FullListCodesAgainstBaselines)
{
    Bytes b;
    b.B({47});
    b.Add(Delta(40, 0x200, 0x04, Bytes().B({5}).Coord(100))); // model 5, origin x 100
    // No field bits: everything comes from the baseline, hence model 12 and x 42 below.
    b.Add(Delta(42, 0, 0, Bytes()));
    // A zero word ends the list.
    b.S(0);
    ASSERT_TRUE(Read(b, 10)) << cl->error;
    ASSERT_EQ(List(10).num_entities, 2);
    EXPECT_EQ(List(10).entities[0].number, 40);
    EXPECT_EQ(List(10).entities[0].model_index, 5);
    EXPECT_FLOAT_EQ(List(10).entities[0].origin[0], 100);
    EXPECT_EQ(List(10).entities[1].number, 42);
    EXPECT_EQ(List(10).entities[1].model_index, 12);
    EXPECT_FLOAT_EQ(List(10).entities[1].origin[0], 42);
    EXPECT_EQ(cl->valid_sequence, 10);
    ASSERT_NE(CL_LatestFrame(cl.get()), nullptr);
}

TEST_F(ClientEntityListTest, DeltaListChangesRemovesAndAddsAgainstItsBase)
{
    ASSERT_TRUE(
        Read(Bytes().B({47}).Add(Delta(40, 0, 0, Bytes())).Add(Delta(42, 0, 0, Bytes())).S(0), 10));
    // Against frame 10: 40 moves on y and turns, 41 is new, 42 leaves.
    Bytes b;
    // The byte after the code names the base frame by its sequence.
    b.B({48, 10});
    b.Add(Delta(40, 0x400 | 0x1000, 0, Bytes().Coord(-8).B({64})));
    b.Add(Delta(41, 0x2000, 0x01, Bytes().B({3}).B({192}))); // frame 3, pitch -90
    // A removal is the bare word, with no second flag byte and no fields.
    b.S(42 | 0x4000);
    b.S(0);
    ASSERT_TRUE(Read(b, 11)) << cl->error;
    const packet_entities_t &list = List(11);
    ASSERT_EQ(list.num_entities, 2);
    EXPECT_EQ(list.entities[0].number, 40);
    EXPECT_FLOAT_EQ(list.entities[0].origin[0], 40) << "unchanged from the base";
    EXPECT_FLOAT_EQ(list.entities[0].origin[1], -8);
    EXPECT_FLOAT_EQ(list.entities[0].angles[1], 90);
    EXPECT_EQ(list.entities[1].number, 41);
    EXPECT_EQ(list.entities[1].frame, 3);
    EXPECT_FLOAT_EQ(list.entities[1].angles[0], -90);
    // Building frame 11 must copy, not edit, its base.
    EXPECT_EQ(List(10).num_entities, 2) << "the base frame is kept as it was";
    EXPECT_EQ(cl->valid_sequence, 11);

    // A base 64 frames back shares the slot of the frame it builds.
    ASSERT_TRUE(Read(Bytes().B({48, 11}).Add(Delta(41, 0, 0, Bytes())).S(0), 75));
    // 75 & 63 is 11, so the new list overwrites the very slot it is built from; entities not yet
    // carried over must survive that.
    EXPECT_EQ(List(75).num_entities, 2) << "40 stays although not named";
    // The value set in frame 11, not the baseline's, shows that the delta used the base frame.
    EXPECT_EQ(List(75).entities[1].frame, 3);
}

TEST_F(ClientEntityListTest, DeltaAgainstAFrameNotHeldAsksForAFullList)
{
    ASSERT_TRUE(Read(Bytes().B({47}).Add(Delta(40, 0, 0, Bytes())).S(0), 10));
    // Frame 9 was never received; the datagram is still read to its end.
    ASSERT_TRUE(Read(Bytes().B({48, 9}).Add(Delta(41, 0, 0, Bytes())).S(0).B({3, 1, 9}), 12));
    // A base that is not held is no read error: Read succeeds, but the frame stays invalid and
    // valid_sequence drops to -1.
    EXPECT_FALSE(cl->frames[12].valid);
    EXPECT_EQ(cl->valid_sequence, -1);
    // Comes from the message behind the list, so the unusable list was consumed to its exact end.
    EXPECT_EQ(cl->stats[1], 9);
    EXPECT_EQ(CL_LatestFrame(cl.get()), nullptr);
}

TEST_F(ClientEntityListTest, BadListsFailLoudly)
{
    Bytes too_many;
    too_many.B({47});
    // 100 to 164 makes 65 entities, one above the limit.
    for (int number = 100; number < 165; number++)
        too_many.Add(Delta(number, 0, 0, Bytes()));
    too_many.S(0);
    Bytes out_of_order =
        Bytes().B({47}).Add(Delta(42, 0, 0, Bytes())).Add(Delta(41, 0, 0, Bytes())).S(0);
    // The flags make this word 0x8200, so it is not mistaken for the zero that ends a list.
    Bytes entity_zero = Bytes().B({47}).Add(Delta(0, 0x200, 0, Bytes().Coord(1))).S(0);
    const std::pair<const char *, Bytes> cases[] = {
        {"more than 64 entities", too_many},
        {"entity 41 comes out of order", out_of_order},
        {"names entity 0", entity_zero},
        {"is cut short", Bytes().B({47}).Add(Delta(40, 0, 0, Bytes()))},
    };
    for (const auto &[expected, bytes] : cases) {
        SCOPED_TRACE(expected);
        CL_ClearState(cl.get());
        EXPECT_FALSE(Read(bytes, 3));
        EXPECT_NE(cl->error.find(expected), std::string::npos) << cl->error;
        // A list that failed halfway must not leave a frame that later deltas could take as their
        // base.
        EXPECT_FALSE(cl->frames[3].valid);
    }
}

} // namespace
