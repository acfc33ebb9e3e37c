// The per-frame send hands the level's broadcast buffers to the clients in the
// level and empties them, so they never over-run however long the level runs.
#include <algorithm>

#include "common/wire.h"
#include "console/command_buffer.h"
#include "net/channel.h"
#include "net/net_address.h"
#include "console/cvar.h"
#include "clients/server_static.h"
#include "support/level_fixture.h"
#include "progs/level_state.h"
#include "send/client_frame_messages.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"

namespace
{

class FrameMessagesTest : public SpawnTest
{
  protected:
    void SetUp() override
    {
        SpawnTest::SetUp();
        // The map and the program have to be on disk before Spawn, which loads them.
        WriteMap("rooms", SealedRooms());
        WriteProgram();
        Spawn("rooms");
    }
};

TEST_F(FrameMessagesTest, LevelBuffersGoToTheClientsInTheLevelAndAreEmptied)
{
    // The three states give three outcomes: a spawned client gets both buffers, a connected one
    // only the reliable buffer, and a zombie neither.
    client_record_t &spawned = Client(0, CLIENT_SPAWNED);
    client_record_t &connected = Client(1, CLIENT_CONNECTED);
    client_record_t &zombie = Client(2, CLIENT_ZOMBIE);
    MSG_WriteByte(&sv.reliable_datagram, server_print);
    MSG_WriteByte(&sv.reliable_datagram, 2);
    MSG_WriteString(&sv.reliable_datagram, "news");
    MSG_WriteByte(&sv.datagram, server_print);
    MSG_WriteByte(&sv.datagram, 2);
    MSG_WriteString(&sv.datagram, "chatter");
    // Taken before the send, since that empties both buffers: 2 + 5 = 7 bytes for "news" with its
    // closing zero, and 2 + 8 = 10 for "chatter".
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
    // The offset skips the two bytes written ahead of the text.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(spawned.channel.message.data) + 2), "news");
}

TEST_F(FrameMessagesTest, AnOverflowedLevelDatagramIsDroppedNotSent)
{
    client_record_t &spawned = Client(0, CLIENT_SPAWNED);
    // The flag is raised by hand and a byte written after it. The send must pass on nothing and
    // lower the flag, or the level's datagram would stay unusable in the frames that follow.
    sv.datagram.overflowed = 1;
    MSG_WriteByte(&sv.datagram, server_nails);
    SV_SendClientMessages();
    EXPECT_EQ(spawned.datagram.cursize, 0);
    EXPECT_EQ(sv.datagram.overflowed, 0);
}

TEST_F(FrameMessagesTest, ServerinfoChangesFrameAfterFrameNeverOverrun)
{
    for (int i = 0; i < 1000; i++) {
        // The value alternates so that each call is a real change. Left in the buffer, the
        // messages of 1000 frames would pile up.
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
    // The code byte, "hostname" with its zero (9 bytes), 134 letters and their closing zero make
    // 145 bytes.
    const int one_change = 1 + 9 + 134 + 1;
    std::string line;
    // Each name repeats a different letter, from a to j, so that every command changes the value.
    for (int i = 0; i < 10; i++)
        line += "hostname " + std::string(134, char('a' + i)) + ";";

    int sent = 0, most_back_buffers = 0;
    std::string output = CaptureOutput([&] {
        for (int frame = 0; frame < 12; frame++) {
            // The first four frames bring ten changes each, and the other eight give the back
            // buffers time to drain. The stream is emptied in odd frames only, so the blocks of
            // the even frames have to queue behind it.
            if (frame < 4) {
                Cbuf_AddText((line + "\n").c_str());
                Cbuf_Execute();
            }
            SV_SendClientMessages();
            // Within the lambda a failed assertion leaves the lambda alone, and the checks after
            // it still run.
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
    // Nine changes a frame are accepted, 9 * 145 = 1305 bytes, and the tenth is refused with the
    // console line checked below. Over four frames that makes 5220 bytes, and all of them must
    // arrive.
    EXPECT_EQ(sent, 4 * 9 * one_change);
    EXPECT_NE(output.find("Cvar_Set: no room to send hostname to the clients\n"),
              std::string::npos);
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
}

} // namespace

// ---- Each client's datagram ----

#include "net/channel.h"
#include "progs/progs.h"
#include "send/entity_encoding.h"
#include "sys/clock.h"
#include "world_update_fixture.h"

namespace
{

// Tests place players, mark them due with send_message, call Send, and then read SentTo for the
// packets that left or Reliable for what still waits in the channel.
class ClientDatagramTest : public WorldUpdateTest
{
  protected:
    void SetUp() override
    {
        WorldUpdateTest::SetUp();
        StartLevel();
    }
    // The datagrams sent to one slot in the last send.
    std::vector<CapturedDatagram> SentTo(int slot) const
    {
        std::vector<CapturedDatagram> out;
        for (const CapturedDatagram &d : sent)
            if (d.slot == slot) out.push_back(d);
        return out;
    }
    std::string Send()
    {
        // Emptied first, so that SentTo reports the latest send and nothing older.
        sent.clear();
        return CaptureOutput([] { SV_SendClientMessages(); });
    }
    // What the reliable stream of the client holds, read as messages.
    static DecodedPacket Reliable(const client_record_t &client)
    {
        // Reading does not empty the stream. A test that looks at several steps has to clear it
        // between them, or old messages are decoded again.
        return DecodePacket(client.channel.message);
    }
};

TEST_F(ClientDatagramTest, ARateLimitedClientIsChokedAndToldSoInItsNextPacket)
{
    client_record_t &client = Player(0, -400, 0, 24);
    // A clear time in the future means that the rate leaves no room yet. Each send held back adds
    // one to choke_count; the next packet opens with the total, here 2, and the count returns to
    // 0.
    client.channel.clear_time = realtime + 10;
    for (int i = 0; i < 2; i++) {
        client.send_message = 1;
        Send();
    }
    EXPECT_TRUE(SentTo(0).empty());
    EXPECT_EQ(client.choke_count, 2);

    client.channel.clear_time = 0;
    client.send_message = 1;
    Send();
    ASSERT_EQ(SentTo(0).size(), 1u);
    std::vector<uint8_t> payload = SentTo(0)[0].Payload();
    ASSERT_GE(payload.size(), 2u);
    EXPECT_EQ(payload[0], server_choke_count);
    EXPECT_EQ(payload[1], 2);
    EXPECT_EQ(client.choke_count, 0);
}

TEST_F(ClientDatagramTest, OnlyDueClientsAreSentToAndAPausedGameIgnoresTheRate)
{
    client_record_t &due = Player(0, -400, 0, 24);
    Player(1, -300, 0, 24); // not due
    // The rate alone would hold this client back, but a paused level ignores it, and nothing is
    // counted as choked. The client in slot 1 never had send_message set, so it gets no packet.
    due.channel.clear_time = realtime + 10;
    due.send_message = 1;
    sv.paused = 1;
    Send();
    EXPECT_EQ(SentTo(0).size(), 1u);
    EXPECT_TRUE(SentTo(1).empty());
    EXPECT_EQ(due.send_message, 0);
    EXPECT_EQ(due.choke_count, 0);
}

TEST_F(ClientDatagramTest, AClientNotSpawnedGetsAnEmptyPacketWithItsReliableData)
{
    client_record_t &signing_on = Player(1, -400, 0, 24);
    // Player leaves the client spawned, so the state is put back by hand. The payload is compared
    // in full, which proves that no player or entity update follows the reliable bytes.
    signing_on.state = CLIENT_CONNECTED;
    signing_on.send_message = 1;
    MSG_WriteByte(&signing_on.channel.message, server_print);
    MSG_WriteByte(&signing_on.channel.message, 2);
    MSG_WriteString(&signing_on.channel.message, "hi");
    Send();
    ASSERT_EQ(SentTo(1).size(), 1u);
    const std::vector<uint8_t> expected = {server_print, 2, 'h', 'i', 0};
    EXPECT_EQ(SentTo(1)[0].Payload(), expected);
}

TEST_F(ClientDatagramTest, MessagesComeInTheirOrder)
{
    // Entities with the spike model go out as nails and the others in the entity list, so one of
    // each yields both messages. The name must be in the precache before SV_FindModelNumbers looks
    // for it.
    sv.model_precache[thing_model + 1] = "progs/spike.mdl";
    SV_FindModelNumbers();
    client_record_t &client = Player(0, -400, 0, 24);
    Thing(-300, 0, 24);
    Thing(-250, 0, 24, float(thing_model + 1));
    client.choke_count = 1;
    edict_t *e = client.edict;
    // Damage and the fixed angle are requests for a single message: once written, both fields are
    // back at 0, or the client would be told again in the next packet.
    ED_Float(e, FIELD_DAMAGE_TAKEN) = 5;
    ED_Float(e, FIELD_FIX_ANGLE) = 1;
    MSG_WriteByte(&client.datagram, server_print);
    MSG_WriteByte(&client.datagram, 2);
    MSG_WriteString(&client.datagram, "gathered");
    client.send_message = 1;
    Send();

    ASSERT_EQ(SentTo(0).size(), 1u);
    DecodedPacket p = DecodePacket(SentTo(0)[0].Payload());
    ASSERT_TRUE(p.ok) << p.error;
    const std::vector<int> codes = {server_choke_count, server_damage,      server_set_view_angles,
                                    server_player_info, server_entity_list, server_nails,
                                    server_print};
    EXPECT_EQ(p.codes, codes);
    EXPECT_EQ(ED_Float(e, FIELD_DAMAGE_TAKEN), 0);
    EXPECT_EQ(ED_Float(e, FIELD_FIX_ANGLE), 0);
    EXPECT_EQ(client.datagram.cursize, 0);
}

TEST_F(ClientDatagramTest, DamageNamesTheCentreOfItsSource)
{
    client_record_t &client = Player(0, -400, 0, 24);
    edict_t *source = Thing(-300, 10, 24);
    ED_Vector(source, FIELD_MINS)[2] = -4;
    ED_Vector(source, FIELD_MAXS)[2] = 12; // centre 4 above the origin
    edict_t *e = client.edict;
    // The fraction is cut off, not rounded: 7.9 is sent as 7.
    ED_Float(e, FIELD_DAMAGE_TAKEN) = 7.9f;
    ED_Float(e, FIELD_DAMAGE_SAVED) = 2;
    ED_Int(e, FIELD_DAMAGE_INFLICTOR) = REF_FROM_EDICT(source);
    uint8_t store[64];
    msgbuf_t msg;
    SZ_Init(&msg, store, sizeof(store), false);
    SV_WriteClientdataToMessage(&client, &msg);
    // -300, 10 and 28 in eighths.
    const std::vector<uint8_t> expected = {server_damage, 2, 7, 0xa0, 0xf6, 0x50, 0x00, 0xe0, 0x00};
    // The saved damage comes before the damage taken, then the position with the low byte first.
    // An x of -300 becomes -2400, which is 0xf6a0 and goes out as a0 f6; a z of 24 + 4 = 28
    // becomes 224, or 0xe0.
    EXPECT_EQ(std::vector<uint8_t>(msg.data, msg.data + msg.cursize), expected);
    EXPECT_EQ(ED_Float(e, FIELD_DAMAGE_SAVED), 0);
}

TEST_F(ClientDatagramTest, AStatisticIsSentOnChangeShortOrLong)
{
    client_record_t &client = Player(0, -400, 0, 24);
    edict_t *e = client.edict;
    ED_Float(e, FIELD_HEALTH) = 10;
    // Values are compared with those last sent, so health is the one statistic that appears.
    SV_UpdateClientStats(&client);
    DecodedPacket first = Reliable(client);
    EXPECT_EQ(first.stats, (std::map<int, int>{{0, 10}}));
    EXPECT_EQ(first.codes, (std::vector<int>{server_stat}));

    // 300 does not fit into a byte and takes the long message; going back to 10 takes the short
    // one again.
    const std::vector<std::pair<float, int>> steps = {{300, server_stat_long}, {10, server_stat}};
    for (auto [health, code] : steps) {
        SZ_Clear(&client.channel.message);
        ED_Float(e, FIELD_HEALTH) = health;
        SV_UpdateClientStats(&client);
        DecodedPacket p = Reliable(client);
        EXPECT_EQ(p.codes, std::vector<int>{code});
        EXPECT_EQ(p.stats, (std::map<int, int>{{0, int(health)}}));
    }
    SZ_Clear(&client.channel.message);
    // Health is still 10, the value last sent, so nothing is written.
    SV_UpdateClientStats(&client);
    EXPECT_EQ(client.channel.message.cursize, 0);
}

TEST_F(ClientDatagramTest, StatisticsWaitWhileAReliableBlockIsInFlight)
{
    client_record_t &client = Player(0, -400, 0, 24);
    ED_Float(client.edict, FIELD_HEALTH) = 50;
    // A block that awaits its acknowledgement postpones the statistics. The stored value stays at
    // 100 meanwhile, so the change to 50 is not lost: the first send after the block is gone still
    // sees the difference.
    client.channel.reliable_pending_length = 10;
    client.send_message = 1;
    Send();
    EXPECT_EQ(client.stats[0], 100);
    client.channel.reliable_pending_length = 0;
    client.send_message = 1;
    Send();
    EXPECT_EQ(client.stats[0], 50);
}

TEST_F(ClientDatagramTest, ASpectatorSeesTheTrackedPlayersStatisticsButNoWeapon)
{
    client_record_t &watcher = Player(0, -400, 0, 24);
    watcher.spectator = 1;
    // The tracked player is stored as slot plus one, so 3 stands for slot 2.
    watcher.spec_track = 3;
    client_record_t &tracked = Player(2, -300, 0, 24);
    edict_t *e = tracked.edict;
    ED_Float(e, FIELD_HEALTH) = 77;
    ED_Float(e, FIELD_CURRENT_AMMO) = 12;
    ED_Float(e, FIELD_AMMO_1 + 2) = 30;
    ED_Float(e, FIELD_ARMOR_VALUE) = 150;
    ED_Float(e, FIELD_WEAPON) = 8;
    ED_Float(e, FIELD_ITEMS) = 4097;
    // The server flags share a statistic with the items, shifted above them: 4097 | (3 << 28) is
    // 805310465. The weapon value of 8 set above has no entry in the expected map.
    PR_GlobalFloat(GLOBAL_SERVERFLAGS) = 3;
    ED_Float(e, FIELD_MOVE_TYPE) = MOVETYPE_FLY;
    SV_UpdateClientStats(&watcher);
    const std::map<int, int> expected = {
        {0, 77}, {3, 12}, {4, 150}, {8, 30}, {15, 4097 | (3 << 28)}, {17, 1}};
    EXPECT_EQ(Reliable(watcher).stats, expected);
}

TEST_F(ClientDatagramTest, GravityAndSpeedChangesAreSentOnce)
{
    client_record_t &client = Player(0, -400, 0, 24);
    ED_FieldValueByName(client.edict, "gravity")->f = 0.5f;
    ED_FieldValueByName(client.edict, "maxspeed")->f = 320;
    Send();
    // Both values go out as floats with the low byte first: 0.5 is 0x3f000000 and 320 is
    // 0x43a00000. The second send must add nothing, as neither has changed since.
    const std::vector<uint8_t> expected = {server_entity_gravity, 0, 0, 0,    0x3f,
                                           server_max_speed,      0, 0, 0xa0, 0x43};
    const msgbuf_t &m = client.channel.message;
    EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + m.cursize), expected);
    SZ_Clear(&client.channel.message);
    Send();
    EXPECT_EQ(client.channel.message.cursize, 0);

    // The fields are found once a frame, on the first player: a later player's
    // own value is the one read for it.
    client_record_t &second = Player(1, -300, 0, 24);
    // This send gets the newcomer's starting values out of the way, so that the next one carries
    // the change to 250 alone, which is 0x437a0000.
    Send();
    SZ_Clear(&second.channel.message);
    ED_FieldValueByName(second.edict, "maxspeed")->f = 250;
    Send();
    EXPECT_EQ(client.channel.message.cursize, 0);
    const std::vector<uint8_t> second_expected = {server_max_speed, 0, 0, 0x7a, 0x43};
    const msgbuf_t &n = second.channel.message;
    EXPECT_EQ(std::vector<uint8_t>(n.data, n.data + n.cursize), second_expected);
}

TEST_F(ClientDatagramTest, FragsAreAnnouncedToEveryClientTruncatedComparedAsFloats)
{
    Player(0, -400, 0, 24);
    client_record_t &scorer = Player(1, -300, 0, 24);
    client_record_t &joining = Client(2, CLIENT_CONNECTED);
    client_record_t &zombie = Client(3, CLIENT_ZOMBIE);
    // The message and old_frags take the truncated 2 while the field keeps 2.5. Compared as floats
    // the two differ in every frame, so the second round expects the same message again.
    ED_Float(scorer.edict, FIELD_FRAGS) = 2.5f;
    for (int frame = 0; frame < 2; frame++) {
        // Every stream is emptied before the send, so each round sees its own announcement only.
        for (client_record_t &c : server_static.clients)
            SZ_Clear(&c.channel.message);
        Send();
        const std::vector<uint8_t> expected = {server_frags, 1, 2, 0};
        for (client_record_t *c : {&server_static.clients[0], &scorer, &joining}) {
            const msgbuf_t &m = c->channel.message;
            EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + m.cursize), expected) << frame;
        }
        EXPECT_EQ(zombie.channel.message.cursize, 0);
        EXPECT_EQ(scorer.old_frags, 2);
    }
}

TEST_F(ClientDatagramTest, ACrowdedViewNeverMakesADatagramPastTheChannelsSize)
{
    // Moving players with a nonzero move, and below them entities that differ in many fields, make
    // each update long, so that the whole view cannot fit into one datagram.
    for (int slot = 0; slot < MAX_CLIENTS; slot++) {
        client_record_t &c = Player(slot, -780 + 23 * slot, -100 + 6 * slot, 24);
        for (int k = 0; k < 3; k++)
            ED_Vector(c.edict, FIELD_VELOCITY)[k] = 100;
        c.last_move.forward_move = 100;
        c.send_message = 1;
    }
    for (int i = 0; i < MAX_PACKET_ENTITIES; i++) {
        edict_t *e = Thing(-700 + 10 * i, 60, 24);
        ED_Float(e, FIELD_FRAME) = 1;
        ED_Float(e, FIELD_SKIN) = 1;
        ED_Float(e, FIELD_EFFECTS) = 1;
        ED_Float(e, FIELD_COLORMAP) = 1;
        ED_Vector(e, FIELD_ANGLES)[0] = 10;
    }
    std::string out = Send();
    EXPECT_NE(out.find("WARNING: msg overflowed for player0\n"), std::string::npos);
    // An overflow does not skip a client: each one still gets a packet, and none is longer than
    // the channel header plus MAX_DATAGRAM.
    ASSERT_EQ(sent.size(), size_t(MAX_CLIENTS));
    for (const CapturedDatagram &d : sent)
        EXPECT_LE(d.bytes.size(), size_t(CHANNEL_HEADER + MAX_DATAGRAM));

    // With the entities gone the players' updates fit and are sent.
    for (int n = FIRST_FREE_EDICT; n < sv.num_edicts; n++)
        ED_Float(EDICT_NUM(n), FIELD_MODEL_INDEX) = 0;
    // The previous send used up the flags, so every client has to be marked due again.
    for (client_record_t &c : server_static.clients)
        c.send_message = 1;
    out = Send();
    EXPECT_EQ(out.find("WARNING"), std::string::npos);
    DecodedPacket p = DecodePacket(SentTo(0)[0].Payload());
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.players.size(), size_t(MAX_CLIENTS));
}

TEST_F(ClientDatagramTest, AnOverflowedGatheredDatagramIsLeftOutWithAWarning)
{
    client_record_t &client = Player(0, -400, 0, 24);
    // Only the gathered part is lost. The packet still goes out with the player and entity
    // updates, and the lowered flag makes the buffer usable again.
    client.datagram.overflowed = 1;
    client.send_message = 1;
    std::string out = Send();
    EXPECT_NE(out.find("WARNING: datagram overflowed for player0\n"), std::string::npos);
    EXPECT_EQ(client.datagram.overflowed, 0);
    ASSERT_EQ(SentTo(0).size(), 1u);
    DecodedPacket p = DecodePacket(SentTo(0)[0].Payload());
    EXPECT_EQ(p.codes, (std::vector<int>{server_player_info, server_entity_list}));
}

} // namespace

// ---- Clients dropped by the send, and client descriptions ----

namespace
{

TEST_F(ClientDatagramTest, AClientTheProgramAskedToDropIsDisconnected)
{
    client_record_t &client = Player(0, -400, 0, 24);
    // The send carries out the request instead of building a packet: the client becomes a zombie,
    // the request is cleared, and the disconnect message waits in its reliable stream.
    client.drop_requested = 1;
    client.send_message = 1;
    Send();
    EXPECT_EQ(client.state, CLIENT_ZOMBIE);
    EXPECT_EQ(client.drop_requested, 0);
    ASSERT_GE(client.channel.message.cursize, 1);
    EXPECT_EQ(client.channel.message.data[0], server_disconnect);
    EXPECT_TRUE(SentTo(0).empty()); // it goes out with the zombie's next packet
}

TEST_F(ClientDatagramTest, AClientWhoseReliableStreamOverflowedIsDroppedAtOnce)
{
    client_record_t &flooded = Player(0, -400, 0, 24);
    client_record_t &other = Player(1, 400, 0, 24);
    flooded.channel.message.overflowed = 1;
    flooded.channel.clear_time = realtime + 10; // the rate would hold it back
    std::string out = Send();

    EXPECT_NE(out.find("player0 overflowed\n"), std::string::npos);
    EXPECT_NE(out.find("WARNING: reliable overflow for player0\n"), std::string::npos);
    EXPECT_EQ(flooded.state, CLIENT_ZOMBIE);
    DecodedPacket told = Reliable(other);
    ASSERT_TRUE(told.ok) << told.error;
    EXPECT_EQ(told.prints, std::vector<std::string>{"player0 overflowed\n"});

    // The packet goes out although send_message was never set. It decodes cleanly and holds just
    // the line told to everyone and the disconnect, so nothing of the overflowed stream is left in
    // it.
    ASSERT_EQ(SentTo(0).size(), 1u);
    DecodedPacket last = DecodePacket(SentTo(0)[0].Payload());
    ASSERT_TRUE(last.ok) << last.error;
    EXPECT_EQ(last.codes, (std::vector<int>{server_print, server_disconnect}));
}

// The last sequence number goes out; the connection is then dropped with a
// line and its slot freed, with nothing sent under the out-of-band marker.
TEST_F(ClientDatagramTest, AConnectionWhoseSequenceNumbersAreUsedUpIsDropped)
{
    client_record_t &old = Player(0, -400, 0, 24);
    old.channel.out_sequence = CHANNEL_LAST_SEQUENCE;
    old.send_message = 1;
    Send();
    ASSERT_EQ(SentTo(0).size(), 1u);
    // The mask removes the top bit of the first word, which marks reliable data and is no part of
    // the number.
    EXPECT_EQ(ReadU32(SentTo(0)[0].bytes.data()) & 0x7fffffffu, uint32_t(CHANNEL_LAST_SEQUENCE));
    EXPECT_EQ(old.state, CLIENT_SPAWNED);

    old.send_message = 1;
    std::string out = Send();
    EXPECT_TRUE(SentTo(0).empty());
    EXPECT_NE(out.find(":sequence numbers used up, player0 dropped\n"), std::string::npos) << out;
    // With no number left for a farewell packet, the slot is freed directly and does not pass
    // through the zombie state.
    EXPECT_EQ(old.state, CLIENT_FREE);
}

// A description that could not go to everyone at once reaches each client
// when that client's own stream has room: a stream that stays full holds back
// nobody else, and is never overflowed by it.
TEST_F(ClientDatagramTest, ADeferredDescriptionWaitsForEachStreamOnItsOwn)
{
    client_record_t &changed = Player(0, -400, 0, 24);
    client_record_t &full = Player(1, 400, 0, 24);
    std::vector<uint8_t> filler(MAX_RELIABLE_MESSAGE, 1);
    SZ_Write(&full.channel.message, filler.data(), int(filler.size()));
    // The pending bits are kept by the receiver and name the clients to be described, so 1u means
    // slot 0. The client with room has its bit cleared in the first send; the full one keeps it,
    // and its stream neither grows nor spills into a back buffer.
    SV_DeferClientInfo(&changed);
    Send();
    EXPECT_EQ(changed.info_pending, 0u);
    EXPECT_EQ(full.info_pending, 1u);
    EXPECT_EQ(full.channel.message.cursize, MAX_RELIABLE_MESSAGE);
    EXPECT_EQ(full.back_buffer_count, 0);

    SZ_Clear(&full.channel.message);
    Send();
    EXPECT_EQ(full.info_pending, 0u);
    ASSERT_GE(full.channel.message.cursize, 4);
    const uint8_t *m = full.channel.message.data;
    // The description opens with the frags of slot 0, which are zero.
    EXPECT_EQ(std::vector<uint8_t>(m, m + 4), (std::vector<uint8_t>{server_frags, 0, 0, 0}));
}

TEST_F(ClientDatagramTest, AChangedDescriptionGoesToEveryClientOnceItFits)
{
    client_record_t &changed = Player(0, -400, 0, 24);
    client_record_t &other = Player(1, 400, 0, 24);
    changed.send_info = 1;
    // The level's broadcasts are handed over first. They take 1440 bytes, and the 24 of a
    // description would make 1464, more than the 1450 that the stream holds. send_info therefore
    // stays set, and a later send tries again.
    std::vector<uint8_t> filler(1440, 0);
    SZ_Write(&sv.reliable_datagram, filler.data(), int(filler.size()));
    Send();
    EXPECT_EQ(changed.send_info, 1) << "no room after this frame's broadcasts";
    EXPECT_EQ(other.channel.message.cursize, 1440);

    SZ_Clear(&other.channel.message);
    Send();
    EXPECT_EQ(changed.send_info, 0);
    ASSERT_GE(other.channel.message.cursize, 4);
    const uint8_t *m = other.channel.message.data;
    EXPECT_EQ(std::vector<uint8_t>(m, m + 4), (std::vector<uint8_t>{server_frags, 0, 0, 0}));
    EXPECT_EQ(other.channel.message.cursize, 24); // frags, ping, loss, time, empty userinfo
}

} // namespace
