// Player updates: the flags of each player's message, the own slot, a dead
// player's command, spectators and the tracked player, players out of view.
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/entity_encoding.h"
#include "send/message_codes.h"
#include "world/world.h"
#include "world_update_fixture.h"

namespace
{

// Each test places players on the spawned level, runs a single entity pass for one viewer, and
// checks either the decoded players or the raw bytes.
class PlayerUpdatesTest : public WorldUpdateTest
{
  protected:
    void SetUp() override
    {
        WorldUpdateTest::SetUp();
        StartLevel();
    }
    std::vector<DecodedPlayer> PlayersSeenBy(client_record_t &client)
    {
        // No base list is passed, because Player leaves delta_sequence at -1 and the client
        // therefore gets a full entity list.
        DecodedPacket p = DecodePacket(EntityPass(client));
        EXPECT_TRUE(p.ok) << p.error;
        return p.players;
    }
    // The result points into `players`, so that vector must outlive it; a slot that was not sent
    // gives null.
    static const DecodedPlayer *Slot(const std::vector<DecodedPlayer> &players, int slot)
    {
        for (const DecodedPlayer &p : players)
            if (p.slot == slot) return &p;
        return nullptr;
    }
};

TEST_F(PlayerUpdatesTest, TheOwnSlotComesWithoutAgeAndCommandOthersWithBoth)
{
    client_record_t &me = Player(0, -400, 0, 24);
    client_record_t &other = Player(1, -300, 50, 24);
    // 0.04 s behind the server's time has to come out as an age of 40 ms.
    other.local_time = sv.time - 0.04;
    other.last_move.forward_move = 200;
    other.last_move.angles = vec3{{45, 90, 0}};
    // Buttons and impulse are set to non-zero values so that the zeros expected below show they
    // are withheld from other players.
    other.last_move.buttons = 3;
    other.last_move.impulse = 7;
    other.last_move.msec = 13;
    ED_Float(me.edict, FIELD_WEAPON_FRAME) = 3;

    std::vector<DecodedPlayer> seen = PlayersSeenBy(me);
    ASSERT_EQ(seen.size(), 2u);
    const DecodedPlayer *own = Slot(seen, 0), *theirs = Slot(seen, 1);
    ASSERT_TRUE(own && theirs);
    // The comparison is exact, so it also proves that neither PI_MSEC nor PI_COMMAND is set for
    // the viewer's own slot.
    EXPECT_EQ(own->bits, PI_WEAPON_FRAME);
    EXPECT_EQ(own->weapon_frame, 3);
    EXPECT_EQ(theirs->bits, PI_MSEC | PI_COMMAND);
    EXPECT_EQ(theirs->msec, 40);
    EXPECT_EQ(theirs->command.forward_move, 200);
    EXPECT_EQ(theirs->command.angles[PITCH], other.last_move.angles[PITCH]);
    EXPECT_EQ(theirs->command.buttons, 0);
    EXPECT_EQ(theirs->command.impulse, 0);
    EXPECT_EQ(theirs->command.msec, 13);
    EXPECT_EQ(theirs->origin[0], -300);
    EXPECT_EQ(theirs->origin[1], 50);
}

TEST_F(PlayerUpdatesTest, ExactBytesOfAPlayerWithEveryDataFlag)
{
    client_record_t &me = Player(0, -400, 0, 24);
    client_record_t &other = Player(1, -300, 0, 24);
    edict_t *e = other.edict;
    other.local_time = sv.time - 1; // 1000 ms: held to 255
    ED_Float(e, FIELD_FRAME) = 5.5f;
    // The fraction is there to show truncation: 100.9 must be sent as 100, not 101.
    ED_Vector(e, FIELD_VELOCITY)[0] = 100.9f;
    ED_Vector(e, FIELD_VELOCITY)[2] = -2;
    ED_Float(e, FIELD_MODEL_INDEX) = 7;
    ED_Float(e, FIELD_SKIN) = 1;
    ED_Float(e, FIELD_EFFECTS) = 4;
    ED_Float(e, FIELD_HEALTH) = 0;
    // Health 0 brings PI_DEAD, and raising the bottom of the box from Player's -24 to -12 brings
    // PI_GIB. Neither flag adds a data byte.
    ED_Vector(e, FIELD_MINS)[2] = -12;
    ED_Vector(e, FIELD_ANGLES)[YAW] = 90;
    // These angles must not appear in the message: the command of a dead player carries only the
    // yaw of its entity, 90 here.
    other.last_move.angles = vec3{{30, 45, 5}};

    std::vector<uint8_t> packet = EntityPass(me);
    // The own slot first (slot 0, no data bits), then slot 1.
    const std::vector<uint8_t> own = {server_player_info, 0, 0, 0, 0x80, 0xf3, 0, 0, 0xc0, 0, 0};
    ASSERT_GE(packet.size(), own.size());
    EXPECT_EQ(std::vector<uint8_t>(packet.begin(), packet.begin() + long(own.size())), own);
    int bits = PI_MSEC | PI_COMMAND | PI_VELOCITY_X | PI_VELOCITY_Z | PI_MODEL | PI_SKIN |
               PI_EFFECTS | PI_DEAD | PI_GIB;
    // Numbers are little-endian and coordinates count eighths of a unit: -300 * 8 = -2400 =
    // 0xf6a0, sent as a0 f6. The yaw of 90 degrees is 65536 / 4 = 0x4000, and the velocity -2 is
    // 0xfffe. Velocity y is zero, so it has neither a flag nor bytes.
    const std::vector<uint8_t> theirs = {
        server_player_info,
        1,
        uint8_t(bits),
        uint8_t(bits >> 8),
        0xa0,
        0xf6,
        0,
        0,
        0xc0,
        0,   // origin -300 0 24
        5,   // frame
        255, // milliseconds
        0x80,
        0x00,
        0x40, // command: yaw only (90 degrees as 16 bits), no pitch or roll
        0,    // its msec
        100,
        0,
        0xfe,
        0xff, // velocity x and z
        7,
        1,
        4, // model, skin, effects
    };
    // Other messages may follow the players, so the packet is only required to be long enough for
    // the two compared ranges.
    ASSERT_GE(packet.size(), own.size() + theirs.size());
    EXPECT_EQ(std::vector<uint8_t>(packet.begin() + long(own.size()),
                                   packet.begin() + long(own.size() + theirs.size())),
              theirs);
}

TEST_F(PlayerUpdatesTest, SpectatorsAndPlayersOutOfViewAreLeftOut)
{
    client_record_t &me = Player(0, -400, 0, 24);
    Player(1, 400, 0, 24); // the sealed east room
    // The watcher stands 50 units from the viewer in the same room, so only its spectator flag can
    // account for its absence.
    client_record_t &watcher = Player(2, -350, 0, 24);
    watcher.spectator = 1;
    Client(3, CLIENT_CONNECTED);

    std::vector<DecodedPlayer> seen = PlayersSeenBy(me);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].slot, 0);
}

TEST_F(PlayerUpdatesTest, ASpectatorSeesItsOwnVelocityAndTheTrackedPlayerAnywhere)
{
    client_record_t &watcher = Player(0, -400, 0, 24);
    watcher.spectator = 1;
    ED_Vector(watcher.edict, FIELD_VELOCITY)[1] = 30;
    // The east room is out of the viewer's sight, so this player can arrive only because it is
    // tracked.
    client_record_t &far = Player(1, 400, 0, 24);
    ED_Float(far.edict, FIELD_WEAPON_FRAME) = 2;
    // spec_track counts from one: 2 means slot 1.
    watcher.spec_track = 2;

    std::vector<DecodedPlayer> seen = PlayersSeenBy(watcher);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(Slot(seen, 0)->bits, PI_VELOCITY_Y);
    EXPECT_EQ(Slot(seen, 0)->velocity[1], 30);
    const DecodedPlayer *tracked = Slot(seen, 1);
    ASSERT_TRUE(tracked);
    EXPECT_EQ(tracked->bits, PI_MSEC | PI_COMMAND | PI_WEAPON_FRAME);
    EXPECT_EQ(tracked->weapon_frame, 2);
}

} // namespace
