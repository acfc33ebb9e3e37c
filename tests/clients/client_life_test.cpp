// The client life cycle: admission and its limits, names, disconnection,
// time-outs and zombies, the ping average and the client description.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "client_fixture.h"
#include "clients/client_life.h"
#include "clients/server_static.h"
#include "common/info.h"
#include "console/cvar.h"
#include "console/server_variables.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "sys/clock.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

using ClientLife = ClientTest;

// Valid for pointers into the client array; the null that Admit returns for a refused client must
// be checked first.
int SlotOf(const client_record_t *client)
{
    return int(client - server_static.clients);
}

TEST_F(ClientLife, AdmissionTakesTheFirstFreeSlotAndRepliesJ)
{
    // Occupies slot 0 without an admission, so bob lands in slot 1 and still gets user id 1.
    Client(0, CLIENT_SPAWNED);
    client_record_t *client = Admit("\\name\\bob\\rate\\3000", 7, 27001, 42);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(SlotOf(client), 1);
    EXPECT_EQ(client->userid, 1);
    // Entity numbers run one ahead of slots because entity 0 is the world, so slot 1 owns entity
    // 2.
    EXPECT_EQ(client->edict, EDICT_NUM(2));
    EXPECT_EQ(client->channel.kport, 42);
    EXPECT_STREQ(client->name, "bob");
    // The rate in bytes per second is kept as its inverse, the time one byte takes: 1/3000 of a
    // second here.
    EXPECT_DOUBLE_EQ(client->channel.seconds_per_byte, 1.0 / 3000);
    EXPECT_EQ(client->spawn_parms[0], 5.0f) << "set by the program's SetNewParms";
    EXPECT_EQ(client->send_info, 1);
    EXPECT_EQ(client->datagram.max_size, 1450);
    EXPECT_TRUE(client->datagram.allow_overflow);

    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 'j'}));
    EXPECT_TRUE(NET_SameAddress(sent[0].to, Address(7, 27001)));

    EXPECT_EQ(Admit("\\name\\ann", 8)->userid, 2);
}

TEST_F(ClientLife, ConnectLinesGoToTheConsoleForSpectatorsAndToDevelopersForPlayers)
{
    std::string out = CaptureOutput([] { SV_AdmitClient(Address(1, 1), 1, "\\name\\bob", false); });
    EXPECT_EQ(out, "");
    // The same kind of player admission that printed nothing above now prints its line, while the
    // spectator's line below appears with developer back at 0.
    Cvar_Set("developer", "1");
    out = CaptureOutput([] { SV_AdmitClient(Address(2, 1), 1, "\\name\\ann", false); });
    EXPECT_EQ(out, "Client ann connected\n");
    Cvar_Set("developer", "0");
    out = CaptureOutput([] { SV_AdmitClient(Address(3, 1), 1, "\\name\\eve", true); });
    EXPECT_EQ(out, "Spectator eve connected\n");
}

TEST_F(ClientLife, UserinfoIsCutTo195CharactersAndHighCharactersCanBeBarred)
{
    // The text before the filler has 12 characters, so 312 are offered and 195 are kept.
    std::string longinfo = "\\name\\bob\\x\\" + std::string(300, 'y');
    EXPECT_EQ(strlen(Admit(longinfo, 1)->userinfo), 195u);

    Cvar_Set("sv_highchars", "0");
    // The literal is split because a "b" directly after \x01 would be read as another hex digit.
    // The bytes e9 and 01 are both dropped, which leaves "bob".
    client_record_t *client = Admit("\\name\\b\xe9o\x01"
                                    "b",
                                    2);
    EXPECT_STREQ(client->name, "bob");
}

TEST_F(ClientLife, DuplicateConnectWhileSigningOnIsIgnoredAndItsUseridTakenBack)
{
    Admit("\\name\\bob", 1, 27001, 5);
    sent.clear();
    // The address and kport match a client that is still connecting, so the request is dropped
    // without a reply and takes no slot. The user id drawn for it is given back, so ann gets 2 and
    // not 3.
    std::string out =
        CaptureOutput([] { SV_AdmitClient(Address(1, 27002), 5, "\\name\\bob", false); });
    EXPECT_EQ(out, "10.0.0.1:27002:dup connect\n") << "same kport, other port";
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(server_static.clients[1].state, CLIENT_FREE);
    EXPECT_EQ(Admit("\\name\\ann", 2)->userid, 2);
}

TEST_F(ClientLife, ReconnectFromASpawnedSlotLeavesTheOldSlotAZombie)
{
    client_record_t *old = Admit("\\name\\bob", 1, 27001, 5);
    // The state decides between the two outcomes: a match that is still connecting is a duplicate,
    // while a spawned one is taken for a client that has come back.
    old->state = CLIENT_SPAWNED;
    std::string out =
        CaptureOutput([] { SV_AdmitClient(Address(1, 27001), 9, "\\name\\bob", false); });
    EXPECT_THAT(out, HasSubstr("10.0.0.1:27001:reconnect\n")) << "same port, other kport";
    EXPECT_THAT(out, HasSubstr("Client bob removed\n"));
    EXPECT_EQ(old->state, CLIENT_ZOMBIE);
    EXPECT_EQ(server_static.clients[1].state, CLIENT_CONNECTED);
    EXPECT_EQ(server_static.clients[1].channel.kport, 9);
    // The old slot was spawned, so the program's disconnect function runs once for it before the
    // new admission is complete.
    EXPECT_EQ(Global("disconnects"), 1.0f);
}

TEST_F(ClientLife, PlayerAndSpectatorLimitsCountZombiesAndAnswerServerIsFull)
{
    Cvar_Set("maxclients", "1");
    Cvar_Set("maxspectators", "1");
    // Bob has left but his slot is not free yet, and as a zombie he still uses up the single
    // player place.
    Admit("\\name\\bob", 1)->state = CLIENT_ZOMBIE;
    sent.clear();
    std::string out = CaptureOutput([] { SV_AdmitClient(Address(2, 1), 1, "\\name\\ann", false); });
    EXPECT_EQ(out, "10.0.0.2:1:full connect\n");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Text(), "n\nserver is full\n\n");

    // Players and spectators are counted separately: eve fits although the players are full, and
    // sam is refused because she has taken the one spectator place.
    EXPECT_NE(Admit("\\name\\eve", 3, 1, 1, true), nullptr) << "the spectator place is still free";
    EXPECT_EQ(Admit("\\name\\sam", 4, 1, 1, true), nullptr);
}

TEST_F(ClientLife, SlotLimitsAreHeldTo32Together)
{
    Cvar_Set("maxclients", "20");
    Cvar_Set("maxspectators", "20");
    // The limits are corrected during an admission and not when the variables are set, so each
    // check needs a client to arrive first. The players' limit wins: 20 and 20 become 20 and 32 -
    // 20 = 12.
    Admit("\\name\\bob");
    EXPECT_EQ(maxspectators.value, 12.0f);
    Cvar_Set("maxclients", "40");
    Admit("\\name\\ann", 2);
    // Forty is cut to the 32 slots there are, which leaves none for spectators.
    EXPECT_EQ(maxclients.value, 32.0f);
    EXPECT_EQ(maxspectators.value, 0.0f);
}

TEST_F(ClientLife, NoFreeSlotWithRoomLeftPrintsTheMiscountWarning)
{
    Cvar_Set("maxclients", "32");
    Cvar_Set("maxspectators", "0");
    for (int i = 0; i < MAX_CLIENTS; i++) {
        Client(i, CLIENT_SPAWNED);
        // As spectators they do not count against the 32 player places, so the limit check lets
        // bob through and the search for a slot then finds none. He gets the console warning, not
        // the "server is full" reply.
        server_static.clients[i].spectator = 1; // spectators over the limit, players none
    }
    sent.clear();
    std::string out = CaptureOutput([] { SV_AdmitClient(Address(9, 1), 1, "\\name\\bob", false); });
    EXPECT_EQ(out, "WARNING: miscounted available clients\n");
    EXPECT_TRUE(sent.empty());
}

// Spaces, line ends and reserved names; numbered duplicates of spawned names.
TEST_F(ClientLife, NameRules)
{
    Client(0, CLIENT_SPAWNED);
    strcpy(server_static.clients[0].name, "Bob");
    Client(1, CLIENT_SPAWNED);
    strcpy(server_static.clients[1].name, "(1)bob");
    Client(2, CLIENT_CONNECTED);
    strcpy(server_static.clients[2].name, "ann"); // not spawned: no clash

    // Names are compared without regard to case, so "bob" and "BOB" both clash with "Bob". For
    // "(1)bob" the prefix is removed first, then "bob" and "(1)bob" are found taken and "(2)bob"
    // is free. The record and the userinfo must end up with the same name.
    struct Case {
        const char *given;
        const char *name;
    } cases[] = {
        {"   ", "unnamed"},     {"", "unnamed"},    {" \r\n eve \n", "eve"},
        {"CoNsOlE", "unnamed"}, {"bob", "(2)bob"},  // (1)bob is taken too
        {"(1)bob", "(2)bob"},                       // the old number is dropped before renumbering
        {"BOB", "(2)BOB"},      {"(12)x", "(12)x"}, // no clash, so the prefix stays
        {"ann", "ann"},
    };
    // A new host for each case keeps an admission from matching the address of an earlier one and
    // being handled as a duplicate or a reconnect.
    int host = 10;
    for (const Case &c : cases) {
        client_record_t *client = Admit(std::string("\\name\\") + c.given, host++);
        ASSERT_NE(client, nullptr) << c.given;
        EXPECT_STREQ(client->name, c.name) << "given \"" << c.given << "\"";
        EXPECT_EQ(Info_ValueForKey(client->userinfo, "name"), std::string(c.name));
        // Frees the slot at once, so the cases do not add up towards the client limit.
        client->state = CLIENT_FREE;
    }
}

TEST_F(ClientLife, ANumberedDuplicateKeepsItsWholeNameInTheUserinfo)
{
    std::string name(31, 'n');
    Client(0, CLIENT_SPAWNED);
    snprintf(server_static.clients[0].name, MAX_CLIENT_NAME, "%s", name.c_str());
    client_record_t *client = Admit("\\name\\" + name, 3);
    EXPECT_EQ(Info_ValueForKey(client->userinfo, "name"), "(1)" + name);
    // The record has room for 31 characters, so "(1)" is followed by 28 of the 31 letters; the
    // userinfo keeps all 34.
    EXPECT_EQ(std::string(client->name), ("(1)" + name).substr(0, 31));
}

// Holds one spawned player, bob, whose name tests change through his userinfo. The direct change
// to CLIENT_SPAWNED skips the sign-on, which these tests do not need.
class NameChanges : public ClientTest
{
  protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        client = Admit("\\name\\bob");
        client->state = CLIENT_SPAWNED;
    }
    // Writes the name into the userinfo and has the server read it again, as a changed setting
    // would be handled. The result is what reached the console, empty when nothing was announced.
    std::string Rename(const char *name)
    {
        Info_SetValue(client->userinfo, "name", name, MAX_USERINFO_STRING);
        return CaptureOutput([this] { SV_ReadUserinfo(client); });
    }
    client_record_t *client = nullptr;
};

TEST_F(NameChanges, ASpawnedPlayersChangeIsAnnouncedButALongerSpellingIsNoChange)
{
    // "bobby" begins with the old name "bob", so the name is taken over silently and neither the
    // time nor the count of changes moves.
    EXPECT_EQ(Rename("bobby"), "");
    EXPECT_STREQ(client->name, "bobby");
    EXPECT_EQ(client->last_name_time, 0.0f) << "not counted";
    EXPECT_EQ(Rename("ann"), "bobby changed name to ann\n");
    // The same kind of change made by a spectator is not announced.
    client->spectator = 1;
    EXPECT_EQ(Rename("eve"), "");
}

TEST_F(NameChanges, TheSeventhQuickChangeKicksTheClient)
{
    const char *names[] = {"n1", "n2", "n3", "n4", "n5", "n6"};
    for (const char *name : names) {
        Rename(name);
        // Six changes half a second apart stay well inside the five second burst.
        realtime += 0.5;
        ASSERT_EQ(client->state, CLIENT_SPAWNED) << name;
    }
    // The first change opens the burst with a count of 0 and the next five raise it to 5. The
    // seventh change goes past that and kicks the client.
    EXPECT_EQ(client->name_change_count, 5);
    std::string out = Rename("n7");
    // The message names n6 because the kick comes before the new name is taken over.
    EXPECT_THAT(out, HasSubstr("n6 was kicked for name spam\n"));
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
    EXPECT_THAT(Reliable(client), HasSubstr("You were kicked from the game for name spamming\n"));
}

TEST_F(NameChanges, ABurstEndsAfterFiveSecondsAndNothingCountsWhilePaused)
{
    // Six changes at one instant bring the count to 5, one change short of a kick. Neither name
    // begins with the other, so every switch counts.
    for (int i = 0; i < 6; i++)
        Rename(i % 2 ? "xa" : "xb");
    realtime += 5.5;
    // More than five seconds have passed, so this change starts a new burst at 0 instead of
    // causing the kick.
    Rename("fresh");
    EXPECT_EQ(client->name_change_count, 0);
    sv.paused = 1;
    // Ten changes would be enough for a kick if the pause did not keep them from being counted.
    for (int i = 0; i < 10; i++)
        Rename(i % 2 ? "ya" : "yb");
    EXPECT_EQ(client->state, CLIENT_SPAWNED);
    EXPECT_EQ(client->name_change_count, 0);
}

TEST_F(NameChanges, RateIsClampedAndMsgSetsTheMessageLevel)
{
    // Rates are held between 500 and 10000 bytes per second: 100 is raised, 20000 is lowered and
    // 4000 stays.
    struct Case {
        const char *rate;
        double seconds_per_byte;
    } cases[] = {{"100", 1.0 / 500}, {"20000", 1.0 / 10000}, {"4000", 1.0 / 4000}};
    for (const Case &c : cases) {
        Info_SetValue(client->userinfo, "rate", c.rate, MAX_USERINFO_STRING);
        SV_ReadUserinfo(client);
        EXPECT_DOUBLE_EQ(client->channel.seconds_per_byte, c.seconds_per_byte) << c.rate;
    }
    Info_SetValue(client->userinfo, "msg", "3", MAX_USERINFO_STRING);
    SV_ReadUserinfo(client);
    EXPECT_EQ(client->message_level, 3);
}

TEST_F(ClientLife, DisconnectOfASpawnedPlayerTellsItAndTheProgramAndEveryone)
{
    client_record_t *client = Admit("\\name\\bob\\_hidden\\1");
    client->state = CLIENT_SPAWNED;
    client->old_frags = 4;
    ED_Float(client->edict, FIELD_FRAGS) = 4;
    // Both buffers are emptied of what the admission queued, so the comparisons below see the
    // bytes of the disconnection alone.
    SZ_Clear(&client->channel.message);
    SZ_Clear(&sv.reliable_datagram);

    std::string out = CaptureOutput([client] { SV_DisconnectClient(client); });
    EXPECT_EQ(out, "Client bob removed\n");
    EXPECT_EQ(Global("disconnects"), 1.0f);
    // The program must run with self set to the leaving player. The global holds an entity
    // reference, so it is compared as an integer.
    EXPECT_EQ(PR_GlobalInt(ED_FindGlobal("last_self")->ofs), REF_FROM_EDICT(client->edict));
    EXPECT_EQ(Reliable(client), std::string(1, '\x02'));
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
    // For a zombie this field holds the time it was dropped, from which the wait until the slot is
    // free is measured.
    EXPECT_EQ(client->connection_started, realtime);
    EXPECT_EQ(ED_Float(client->edict, FIELD_FRAGS), 0.0f);
    EXPECT_STREQ(client->name, "");
    // Checks the whole array and not just the first byte, so no rest of the old userinfo can
    // remain behind the terminator.
    for (char c : client->userinfo)
        ASSERT_EQ(c, 0);

    // The empty slot's description: frags 0, ping 9999, loss 0, time 0, user id 1, "".
    const uint8_t expected[] = {14, 0, 0, 0, 36, 0,  0x0f, 0x27, 53, 0, 0, 37,
                                0,  0, 0, 0, 0,  40, 0,    1,    0,  0, 0, 0};
    // Each of the five messages starts with its code and the slot number: 4 bytes for frags, 4 for
    // ping, 3 for loss, 6 for time and 7 for the user id with an empty string, 24 in all. Ping
    // 9999 is 0x270f, low byte first.
    ASSERT_EQ(sv.reliable_datagram.cursize, int(sizeof(expected)));
    EXPECT_EQ(memcmp(sv.reliable_datagram.data, expected, sizeof(expected)), 0);
}

TEST_F(ClientLife, DisconnectRunsTheSpectatorFunctionOnlyForSpawnedSpectators)
{
    client_record_t *client = Admit("\\name\\eve", 1, 1, 1, true);
    std::string out = CaptureOutput([client] { SV_DisconnectClient(client); });
    EXPECT_EQ(out, "Spectator eve removed\n");
    EXPECT_EQ(Global("spectator_disconnects"), 0.0f) << "never spawned";
    client = Admit("\\name\\sam", 2, 1, 1, true);
    // Being spawned is the one difference in state from eve, and it makes the program's spectator
    // function run. The players' function stays out of it.
    client->state = CLIENT_SPAWNED;
    CaptureOutput([client] { SV_DisconnectClient(client); });
    EXPECT_EQ(Global("spectator_disconnects"), 1.0f);
    EXPECT_EQ(Global("disconnects"), 0.0f);
}

TEST_F(ClientLife, DisconnectClosesTransfersAndForbidsUploads)
{
    client_record_t *client = Admit("\\name\\bob");
    client->download_file = tmpfile();
    client->upload_file = tmpfile();
    // The name is emptied together with the file, so no upload is left pending. Bob never spawned,
    // so the cleanup does not depend on that.
    strcpy(client->upload_name, "snap/1-00.pcx");
    CaptureOutput([client] { SV_DisconnectClient(client); });
    EXPECT_EQ(client->download_file, nullptr);
    EXPECT_EQ(client->upload_file, nullptr);
    EXPECT_STREQ(client->upload_name, "");
}

TEST_F(ClientLife, AFullBroadcastBufferLeavesTheAnnouncementOutInsteadOfStopping)
{
    client_record_t *client = Admit("\\name\\bob");
    // Ten bytes are left but the description of an empty slot needs 24. It is left out whole,
    // which the unchanged size shows, and the disconnection still completes.
    sv.reliable_datagram.cursize = sv.reliable_datagram.max_size - 10;
    std::string out = CaptureOutput([client] { SV_DisconnectClient(client); });
    EXPECT_THAT(out, HasSubstr("no room to announce slot 0"));
    EXPECT_EQ(sv.reliable_datagram.cursize, sv.reliable_datagram.max_size - 10);
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
}

TEST_F(ClientLife, TimedOutClientsAreFreedAtOnceAndZombiesAfterZombietime)
{
    client_record_t *late = Admit("\\name\\late", 1);
    client_record_t *quiet = Admit("\\name\\quiet", 2);
    client_record_t *zombie = Admit("\\name\\gone", 3);
    late->state = CLIENT_SPAWNED;
    CaptureOutput([zombie] { SV_DisconnectClient(zombie); });
    // The three ages lie just around their limits: late was heard from 66 seconds ago, quiet 64
    // seconds ago, and the zombie was dropped 1.5 seconds ago.
    realtime += 66;
    late->channel.last_received_time = float(realtime - 66);
    quiet->channel.last_received_time = float(realtime - 64);
    // Without recent progress, quiet would be dropped by the separate sign-on limit, although it
    // is within the time-out.
    quiet->signon_progress_time = realtime - 1; // still signing on
    zombie->connection_started = realtime - 1.5;

    std::string out = CaptureOutput([] { SV_DropTimedOutClients(); });
    EXPECT_EQ(out, "late timed out\nClient late removed\n");
    EXPECT_EQ(late->state, CLIENT_FREE) << "no zombie phase";
    // Counts late alone: the zombie had not spawned when it was disconnected.
    EXPECT_EQ(Global("disconnects"), 1.0f);
    EXPECT_EQ(quiet->state, CLIENT_CONNECTED);
    EXPECT_EQ(zombie->state, CLIENT_ZOMBIE);

    realtime += 1;
    // Heard from again, so the extra second cannot time quiet out. The zombie is now 2.5 seconds
    // old and its slot is freed.
    quiet->channel.last_received_time = float(realtime);
    CaptureOutput([] { SV_DropTimedOutClients(); });
    EXPECT_EQ(zombie->state, CLIENT_FREE);
}

TEST_F(ClientLife, APauseWithNoPlayersLeftIsReleased)
{
    client_record_t *spectator = Admit("\\name\\eve", 1, 1, 1, true);
    spectator->channel.last_received_time = float(realtime);
    sv.paused = 1;
    std::string out = CaptureOutput([] { SV_DropTimedOutClients(); });
    EXPECT_EQ(out, "Pause released since no players are left.\n");
    EXPECT_EQ(sv.paused, 0);
    // The length 2 keeps the zero byte, the flag that tells the spectator the pause is over.
    EXPECT_THAT(Reliable(spectator), HasSubstr(std::string("\x18\x00", 2))) << "pause code, flag 0";

    // A player who is merely connected, not yet spawned, is enough to keep the pause.
    Admit("\\name\\bob", 2)->channel.last_received_time = float(realtime);
    sv.paused = 1;
    CaptureOutput([] { SV_DropTimedOutClients(); });
    EXPECT_EQ(sv.paused, 1);
}

TEST_F(ClientLife, PingAveragesTheAcknowledgedFrames)
{
    client_record_t *client = Admit("\\name\\bob");
    // A ping_time of -1 marks a frame without an acknowledgement. Such frames are left out of the
    // average, and with no others the ping is 9999.
    for (client_frame_t &frame : client->frames)
        frame.ping_time = -1;
    EXPECT_EQ(SV_ClientPing(client), 9999);
    client->frames[3].ping_time = 0.05f;
    client->frames[60].ping_time = 0.1f;
    // (0.05 + 0.1) / 2 is 0.075 seconds, or 75 milliseconds. Dividing by all the frames would give
    // a value near zero.
    EXPECT_EQ(SV_ClientPing(client), 75);
}

TEST_F(ClientLife, ClientInfoGoesThroughTheBackBuffersOfABusyReceiver)
{
    client_record_t *bob = Admit("\\name\\bob", 1);
    client_record_t *ann = Admit("\\name\\ann", 2);
    SZ_Clear(&ann->channel.message);
    SV_WriteClientInfoToClient(bob, ann);
    int size = ann->channel.message.cursize;
    // The 24 bytes are the five messages with an empty string, as in the disconnection above; the
    // userinfo "\name\bob" adds 9, which makes 33.
    EXPECT_EQ(size, int(strlen(bob->userinfo)) + 24);
    EXPECT_THAT(Reliable(ann), HasSubstr("\\name\\bob"));

    ann->channel.message.cursize = 1420; // 33 more bytes do not fit
    SV_WriteClientInfoToClient(bob, ann);
    // The description is not split: the message keeps its size and the first back buffer takes all
    // 33 bytes.
    EXPECT_EQ(ann->channel.message.cursize, 1420);
    ASSERT_EQ(ann->back_buffer_count, 1);
    EXPECT_EQ(ann->back_buffer_sizes[0], size);
}

TEST_F(ClientLife, ClientInfoLeavesOutUnderscoreKeys)
{
    client_record_t *bob = Admit("\\name\\bob\\_secret\\x\\team\\red");
    SZ_Clear(&sv.reliable_datagram);
    SV_WriteClientInfo(bob, &sv.reliable_datagram);
    std::string bytes(reinterpret_cast<char *>(sv.reliable_datagram.data),
                      size_t(sv.reliable_datagram.cursize));
    // The key and its value both go, and the pairs around them close up in their old order.
    EXPECT_THAT(bytes, HasSubstr("\\name\\bob\\team\\red"));
    EXPECT_THAT(bytes, Not(HasSubstr("secret")));
}

} // namespace

namespace
{

// A connection that is heard from but never signs on gives its slot back
// after "sv_signon_timeout" seconds; a spawned player never does.
TEST_F(ClientLife, AConnectionWithoutSignOnProgressIsDroppedWithALine)
{
    client_record_t *stalled = Admit("\\name\\holder", 4);
    client_record_t *player = Admit("\\name\\pat", 5);
    player->state = CLIENT_SPAWNED;
    const double admitted = realtime;
    // One check just before the 30 second limit and one just after it.
    for (double at : {29.0, 30.5}) {
        realtime = admitted + at;
        // Both clients have just been heard from, so the ordinary time-out cannot be what drops
        // the stalled one.
        stalled->channel.last_received_time = player->channel.last_received_time = float(realtime);
        std::string out = CaptureOutput([] { SV_DropTimedOutClients(); });
        if (at < 30) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(stalled->state, CLIENT_CONNECTED);
        } else {
            EXPECT_EQ(out, "10.0.0.4:27001:no sign-on progress for 30 seconds, holder dropped\n"
                           "Client holder removed\n");
            // Unlike a timed-out client, whose slot is freed at once, this one goes through the
            // zombie state.
            EXPECT_EQ(stalled->state, CLIENT_ZOMBIE);
        }
    }
    EXPECT_EQ(player->state, CLIENT_SPAWNED);

    // Progress moves the limit; 0 switches the limit off.
    client_record_t *slow = Admit("\\name\\slow", 6);
    // Of the 45 seconds since admission, 25 have passed since this progress, so the limit of 30 is
    // not reached.
    slow->signon_progress_time = realtime + 20;
    realtime += 45;
    slow->channel.last_received_time = float(realtime);
    CaptureOutput([] { SV_DropTimedOutClients(); });
    EXPECT_EQ(slow->state, CLIENT_CONNECTED);
    Cvar_Set("sv_signon_timeout", "0");
    // Now 125 seconds without progress, far past the old limit. The refreshed receive time again
    // rules out the ordinary time-out.
    realtime += 100;
    slow->channel.last_received_time = float(realtime);
    CaptureOutput([] { SV_DropTimedOutClients(); });
    EXPECT_EQ(slow->state, CLIENT_CONNECTED);
    Cvar_Set("sv_signon_timeout", "30");
}

} // namespace
