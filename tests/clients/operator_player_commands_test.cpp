// The operator commands that act on client slots: kick, status, console chat,
// user and the cheat commands.
#include <gtest/gtest.h>

#include "clients/redirect.h"
#include "clients/server_static.h"
#include "command_fixture.h"
#include "common/args.h"
#include "console/operator_commands.h"
#include "progs/edict.h"
#include "progs/progs.h"
#include "send/multicast.h"
#include "support/core_fixture.h"
#include "world/physics.h"

namespace
{

using OperatorPlayerCommands = CommandTest;

TEST_F(OperatorPlayerCommands, KickDropsTheUserAndTellsEveryone)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *bob = Spawned("bob");
    // A missing argument is read as user number 0, which matches nobody because the ids here start
    // at 1.
    EXPECT_EQ(Console("kick"), "Couldn't find user number 0\n");
    EXPECT_EQ(Console("kick 77"), "Couldn't find user number 77\n");

    std::string out = Console("kick " + std::to_string(alice->userid));
    EXPECT_NE(out.find("alice was kicked\n"), std::string::npos) << out;
    // The slot becomes a zombie instead of being emptied, so alice's last messages can still be
    // read from her stream below.
    EXPECT_EQ(alice->state, CLIENT_ZOMBIE);
    EXPECT_TRUE(Hears(bob, "alice was kicked\n", PRINT_HIGH));
    const std::string to_alice = Reliable(alice);
    const std::string told = PrintMessage(PRINT_HIGH, "You were kicked from the game\n");
    EXPECT_NE(to_alice.find(told), std::string::npos);
    EXPECT_LT(to_alice.find(told), to_alice.find('\x02', to_alice.find(told)))
        << "told before the disconnect message";
}

TEST_F(OperatorPlayerCommands, StatusHasAWideLayoutHereAndANarrowOneForRemoteRequesters)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *watcher = Spawned("watcher", true);
    client_record_t *joining = Spawned("joining");
    joining->state = CLIENT_CONNECTED;
    // Frags are printed as a whole number with the fraction cut off: 12.7 appears as 12.
    ED_Float(alice->edict, FIELD_FRAGS) = 12.7f;
    // The interval is in seconds: 0.0305 is 30.5 ms and is shown as 30.
    alice->channel.receive_interval = 0.0305f;
    alice->channel.dropped_count = 1;
    // Loss is the dropped packets as a share of the sequence number: 1 of 8 is 12.5 percent.
    alice->channel.in_sequence = 8;
    // Use is active time over active plus idle time, 0.25 of 1.0 or 25%. The other two figures are
    // averages over 100 frames: 250 ms gives 2.5, shown as 2, and 150 packets give 1.50.
    server_static.stats.latched_active = 0.25;
    server_static.stats.latched_idle = 0.75;
    server_static.stats.latched_packets = 150;

    // The expected tables contain these ids as plain text, so the test stops if admission numbered
    // the clients differently.
    ASSERT_EQ(alice->userid, 1);
    ASSERT_EQ(watcher->userid, 2);
    ASSERT_EQ(joining->userid, 3);
    // The string count in brackets depends on what the level has allocated, so it is asked for
    // here and not written as a fixed number.
    std::string summary = "net address      : 0.0.0.0:0\n"
                          "cpu utilization  :  25%\n"
                          "avg response time: 2 ms\n"
                          "packets/frame    :  1.50 (" +
                          std::to_string(PR_RuntimeStringCount()) + ")\n";
    EXPECT_EQ(Console("status"),
              summary + "frags userid address         name            rate ping drop  kport\n"
                        "----- ------ --------------- --------------- ---- ---- ----- -----\n"
                        "   12      1 10.0.0.1        alice             30 9999 12.5    1\n"
                        "    0      2 10.0.0.2        watcher            0 9999 0.0    2 (s)\n"
                        "    0      3 10.0.0.3        joining         CONNECTING\n"
                        "\n");

    // The narrow layout gives each client two lines and prints the loss with two decimals, 12.50
    // where the wide one has 12.5. A client still joining shows CONNECTING in place of its figures
    // in both.
    const std::string narrow = summary + "name               userid frags\n"
                                         "  address          rate ping drop\n"
                                         "  ---------------- ---- ---- -----\n"
                                         "alice                  1    12\n"
                                         "  10.0.0.1          30 9999 12.50\n"
                                         "watcher                2     0 (s)\n"
                                         "  10.0.0.2           0 9999  0.00\n"
                                         "joining                3     0\n"
                                         "  10.0.0.3        CONNECTING\n";
    // Admitting the clients already sent replies; they must go so that the status text is the one
    // packet counted.
    sent.clear();
    SV_RedirectBegin(REDIRECT_PACKET);
    // While the redirect is on nothing reaches the local console; the text is collected and leaves
    // in one packet, between an "n" and a closing zero.
    EXPECT_EQ(Console("status"), "");
    SV_RedirectEnd();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Text(), "n" + narrow + "\n" + '\0');
}

TEST_F(OperatorPlayerCommands, SayReachesSpawnedClientsOnly)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *joining = Spawned("joining");
    joining->state = CLIENT_CONNECTED;
    EXPECT_EQ(Console("say \"hello\""), "");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_CHAT, "console: hello\n"));
    EXPECT_EQ(Reliable(joining), "");
    // Without text nothing is sent, so alice's stream still holds the first line alone.
    EXPECT_EQ(Console("say"), "");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_CHAT, "console: hello\n"));
    ClearReliable();
    Console("say two words");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_CHAT, "console: two words\n"));
    // Text that begins with a quote loses its first and its last character, whatever the last one
    // is: "hello" in quotes gives hello, an unclosed "ab gives a, and a lone quote leaves nothing.
    for (const auto &[line, text] :
         {std::pair{"say \"", "console: \n"}, {"say \"ab", "console: a\n"}}) {
        ClearReliable();
        Console(line);
        EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_CHAT, text)) << line;
    }
}

TEST_F(OperatorPlayerCommands, UserPrintsTheUserinfo)
{
    client_record_t *alice = Spawned("alice", false, "\\team\\red");
    EXPECT_EQ(Console("user"), "Usage: info <userid>\n");
    EXPECT_EQ(Console("user 40"), "Userid 40 is not on the server\n");
    // The same layout as setinfo's list: one key a line, padded to 20 columns, in the order the
    // userinfo holds them.
    EXPECT_EQ(Console("user " + std::to_string(alice->userid)),
              "name                alice\nteam                red\n");
}

// Runs the operator commands with -cheats on the command line and one spawned player as their
// target.
class CheatCommands : public CommandTest
{
  protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        // Static storage keeps the array valid after SetUp returns.
        static const char *argv[] = {"korvath-server", "-cheats"};
        COM_InitArgs(2, argv);
        // The base SetUp registered the commands before the argument was there, so they are
        // registered again now that -cheats is set.
        CaptureOutput([] { SV_InitOperatorCommands(); });
        alice = Spawned("alice");
        id = " " + std::to_string(alice->userid);
    }
    // Returns a reference, so tests can both set and read the player's field through it.
    float &Field(int field) { return ED_Float(alice->edict, field); }
    client_record_t *alice = nullptr;
    std::string id;
};

TEST_F(CheatCommands, GodNoclipAndFlyToggleAndSayWhichWay)
{
    // Two unrelated flags are set first to show that god flips its own bit and leaves the others
    // as they were.
    Field(FIELD_FLAGS) = float(FLAG_ONGROUND | FLAG_FLY);
    Console("god" + id);
    EXPECT_EQ(Field(FIELD_FLAGS), float(FLAG_ONGROUND | FLAG_FLY | FLAG_GODMODE));
    Console("god" + id);
    EXPECT_EQ(Field(FIELD_FLAGS), float(FLAG_ONGROUND | FLAG_FLY));

    Field(FIELD_MOVE_TYPE) = MOVETYPE_WALK;
    Console("noclip" + id);
    EXPECT_EQ(Field(FIELD_MOVE_TYPE), MOVETYPE_NOCLIP);
    // Fly replaces noclip directly. Switching fly off then leads to walking and not back to
    // noclip, since the earlier mode is not remembered.
    Console("fly" + id);
    EXPECT_EQ(Field(FIELD_MOVE_TYPE), MOVETYPE_FLY);
    Console("fly" + id);
    EXPECT_EQ(Field(FIELD_MOVE_TYPE), MOVETYPE_WALK);
    Console("noclip" + id);
    Console("noclip" + id);
    EXPECT_EQ(Field(FIELD_MOVE_TYPE), MOVETYPE_WALK);

    // All seven commands wrote to the same stream in order, so one comparison covers each text and
    // its ON or OFF.
    EXPECT_EQ(
        Reliable(alice),
        PrintMessage(PRINT_HIGH, "godmode ON\n") + PrintMessage(PRINT_HIGH, "godmode OFF\n") +
            PrintMessage(PRINT_HIGH, "noclip ON\n") + PrintMessage(PRINT_HIGH, "fly mode ON\n") +
            PrintMessage(PRINT_HIGH, "fly mode OFF\n") + PrintMessage(PRINT_HIGH, "noclip ON\n") +
            PrintMessage(PRINT_HIGH, "noclip OFF\n"));
}

TEST_F(CheatCommands, GiveSetsItemsAmmunitionAndHealthSilently)
{
    Field(FIELD_ITEMS) = 16;
    // Digit d sets item bit d - 2: 2 adds 1 to the 16 already held and gives 17, and 9 adds 128.
    // Bits already set are kept.
    Console("give" + id + " 2 0");
    EXPECT_EQ(Field(FIELD_ITEMS), 17.0f);
    Console("give" + id + " 9");
    EXPECT_EQ(Field(FIELD_ITEMS), float(17 | 128));
    // The four ammunition letters map to consecutive fields starting at FIELD_AMMO_1, so the order
    // of this table matters.
    const struct {
        const char *what;
        int field;
    } amounts[] = {{"s", FIELD_AMMO_1},
                   {"n", FIELD_AMMO_1 + 1},
                   {"r", FIELD_AMMO_1 + 2},
                   {"c", FIELD_AMMO_1 + 3},
                   {"h", FIELD_HEALTH}};
    for (const auto &a : amounts) {
        Console("give" + id + " " + a.what + " 999");
        EXPECT_EQ(Field(a.field), 999.0f) << a.what;
    }
    Field(FIELD_HEALTH) = 50;
    // An unknown letter and the digit 1, which is below the first item digit, must leave both
    // health and items alone.
    Console("give" + id + " x 999");
    Console("give" + id + " 1 999");
    EXPECT_EQ(Field(FIELD_HEALTH), 50.0f);
    EXPECT_EQ(Field(FIELD_ITEMS), float(17 | 128));
    EXPECT_EQ(Reliable(alice), "");
}

} // namespace
