// Chat from clients: the line and the team status before it, who hears it,
// and flood protection.
#include <gtest/gtest.h>

#include "clients/client_string_commands.h"
#include "command_fixture.h"
#include "common/msgbuf.h"
#include "console/cvar.h"
#include "console/flood_settings.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "send/multicast.h"
#include "sys/clock.h"

namespace
{

using ClientChat = CommandTest;

// Asks Hears for the line at PRINT_CHAT level, the same level that the exact stream comparisons
// below pass to PrintMessage.
bool Heard(const client_record_t *client, const std::string &line)
{
    return CommandTest::Hears(client, line, PRINT_CHAT);
}

TEST_F(ClientChat, SayQueuesTheSendersStatusThenTheLineForEverySpawnedClient)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *bob = Spawned("bob");
    client_record_t *carol = Spawned("carol");
    // Set back after Spawned, so carol holds a slot but is not in the level. She must get neither
    // the status nor the line.
    carol->state = CLIENT_CONNECTED;
    edict_t *player = alice->edict;
    float *origin = ED_Vector(player, FIELD_ORIGIN);
    origin[0] = 1, origin[1] = -2, origin[2] = 0.5f;
    ED_Float(player, FIELD_HEALTH) = 300;
    ED_Float(player, FIELD_ARMOR_VALUE) = 150;
    ED_Float(player, FIELD_MAX_HEALTH) = 100;
    ED_Float(player, FIELD_ARMOR_TYPE) = 0.8f;

    EXPECT_EQ(Run(alice, SV_Say_f, "say \"hello there\""), "alice: hello there\n");
    // After the code byte the origin follows in eighths, as 16-bit little-endian numbers: 1 is 08
    // 00, -2 is -16 or f0 ff, 0.5 is 04 00. Health 300 is 2c 01, armor 150 and maximum health 100
    // take one byte each (96 and 64), and armor type 0.8 goes out in tenths as 08. The length 12
    // must be given because the bytes include zeros; without it the string would end after two.
    const std::string status("\x36\x08\x00\xf0\xff\x04\x00\x2c\x01\x96\x64\x08", 12);
    const std::string expected = status + PrintMessage(PRINT_CHAT, "alice: hello there\n");
    EXPECT_EQ(Reliable(alice), expected);
    EXPECT_EQ(Reliable(bob), expected);
    EXPECT_EQ(Reliable(carol), "") << "not in the level";

    // A say without any text prints and queues nothing, so bob's stream still equals the bytes of
    // the first line.
    EXPECT_EQ(Run(alice, SV_Say_f, "say"), "");
    EXPECT_EQ(Reliable(bob), expected);
}

// A text that begins with a double quote loses it and its last character,
// even when the quote is all there is.
TEST_F(ClientChat, AnOpeningQuoteAndTheLastCharacterAreDropped)
{
    client_record_t *alice = Spawned("alice", false, "\\team\\red");
    struct Case {
        command_handler handler;
        const char *line;
        const char *printed;
    } cases[] = {
        {SV_Say_f, "say \"", "alice: \n"},
        {SV_Say_f, "say \"ab", "alice: a\n"},
        {SV_Say_f, "say \"\"", "alice: \n"},
        {SV_Say_f, "say a\"", "alice: a\"\n"},
        {SV_SayTeam_f, "say_team \"", "(alice): \n"},
        {SV_SayTeam_f, "say_team \"go!", "(alice): go\n"},
    };
    for (const Case &c : cases) {
        ClearReliable();
        // All cases run at the same realtime, so with the earlier times kept the fifth line would
        // count as a flood and print nothing.
        memset(alice->say_times, 0, sizeof(alice->say_times)); // no flood here
        EXPECT_EQ(Run(alice, c.handler, c.line), c.printed) << c.line;
        EXPECT_TRUE(Heard(alice, c.printed)) << c.line;
    }
}

TEST_F(ClientChat, TeamChatAndSpectatorChatReachTheirOwn)
{
    client_record_t *red1 = Spawned("red1", false, "\\team\\red");
    client_record_t *red2 = Spawned("red2", false, "\\team\\red");
    client_record_t *blue = Spawned("blue", false, "\\team\\blue");
    // The watcher shares red's team, so being left out of the team chat below follows from being a
    // spectator and not from the team.
    client_record_t *watcher = Spawned("watcher", true, "\\team\\red");

    EXPECT_EQ(Run(red1, SV_SayTeam_f, "say_team go"), "(red1): go\n");
    EXPECT_TRUE(Heard(red1, "(red1): go\n"));
    EXPECT_TRUE(Heard(red2, "(red1): go\n"));
    EXPECT_FALSE(Heard(blue, "(red1): go\n"));
    EXPECT_FALSE(Heard(watcher, "(red1): go\n")) << "never to spectators";

    EXPECT_EQ(Run(watcher, SV_Say_f, "say hi"), "watcher: hi\n");
    EXPECT_TRUE(Heard(blue, "watcher: hi\n")) << "sv_spectalk 1: everybody";
    // With the variable at 0 a spectator's say gets the [SPEC] prefix and stays among spectators;
    // the sender still hears it.
    Cvar_Set("sv_spectalk", "0");
    EXPECT_EQ(Run(watcher, SV_Say_f, "say psst"), "[SPEC] watcher: psst\n");
    EXPECT_FALSE(Heard(blue, "[SPEC] watcher: psst\n"));
    EXPECT_TRUE(Heard(watcher, "[SPEC] watcher: psst\n"));
    // A spectator's team chat goes to spectators, not to the team in its userinfo: red1 is on the
    // same team and hears nothing.
    EXPECT_EQ(Run(watcher, SV_SayTeam_f, "say_team x"), "[SPEC] watcher: x\n");
    EXPECT_FALSE(Heard(red1, "[SPEC] watcher: x\n"));
}

TEST_F(ClientChat, FifthLineWithinThePeriodSilencesTheSender)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *bob = Spawned("bob");
    const double start = realtime;
    // Lines at 0, 1, 2 and 3 seconds fill the allowance of four. They pass because the limit is
    // checked against the line four back, which does not exist yet.
    for (int i = 0; i < 4; i++) {
        realtime = start + i;
        EXPECT_EQ(Run(alice, SV_Say_f, "say line" + std::to_string(i)),
                  "alice: line" + std::to_string(i) + "\n");
    }
    ClearReliable();
    realtime = start + 3.5; // less than 4 seconds after the first of the last four
    // The first of the last four lines is 3.5 seconds old, inside the 4 second period, so this
    // line is dropped and a 10 second silence starts. The notice goes to the sender alone, and bob
    // gets nothing.
    EXPECT_EQ(Run(alice, SV_Say_f, "say flood"), "");
    EXPECT_EQ(Reliable(alice),
              PrintMessage(PRINT_CHAT, "FloodProt: You can't talk for 10 seconds.\n"));
    EXPECT_EQ(Reliable(bob), "");

    ClearReliable();
    // The silence has 13.5 - 4 = 9.5 seconds left, and the notice shows the whole seconds, 9.
    realtime = start + 4; // silenced until start + 13.5
    Run(alice, SV_Say_f, "say still");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_CHAT, "You can't talk for 9 more seconds\n"));

    realtime = start + 14;
    EXPECT_EQ(Run(alice, SV_Say_f, "say free"), "alice: free\n");

    // A custom text replaces the standard one.
    std::snprintf(flood_settings.message, sizeof(flood_settings.message), "%s", "calm down");
    // Sixteen seconds after the last accepted line the old times no longer matter, so four lines
    // at one instant pass and the fifth sets off the protection again.
    realtime = start + 30;
    for (int i = 0; i < 4; i++)
        Run(alice, SV_Say_f, "say again");
    ClearReliable();
    Run(alice, SV_Say_f, "say again");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_CHAT, "FloodProt: calm down\n"));
}

// Long lines fill a player's reliable stream one buffer each (the message and
// four back buffers hold five); a sixth is not queued for the players whose
// streams are full, who stay in the level, while a player with room hears it.
TEST_F(ClientChat, ALineAFullStreamCannotTakeIsMissedInsteadOfOverflowing)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *bob = Spawned("bob");
    client_record_t *carol = Spawned("carol");
    const std::string long_text(1000, 'x');
    const double start = realtime;
    // The digit before the long text tells the lines apart. One second between them does not
    // matter to the flood check, since four lines are allowed within the period.
    for (int i = 0; i < 4; i++) {
        realtime = start + i;
        Run(alice, SV_Say_f, "say " + std::to_string(i) + long_text);
    }
    // Bob sends the fifth long line because alice has used up her four; a fifth from her at this
    // time would be silenced instead of queued.
    EXPECT_EQ(Run(bob, SV_Say_f, "say 4" + long_text), "bob: 4" + long_text + "\n");
    EXPECT_EQ(bob->back_buffer_count, MAX_BACK_BUFFERS);
    // Carol's stream has drained meanwhile.
    SZ_Clear(&carol->channel.message);
    // Both halves of the stream have to be emptied. With the count left at its maximum, carol
    // would still have no free back buffer.
    carol->back_buffer_count = 0;

    // The line is printed in full before the warning. The two players are alice and bob, so the
    // sender misses his own line too.
    EXPECT_EQ(Run(bob, SV_Say_f, "say 5" + long_text),
              "bob: 5" + long_text +
                  "\nWARNING: bob's line not sent to 2 players: reliable stream full\n");
    for (client_record_t *full : {alice, bob}) {
        EXPECT_FALSE(full->channel.message.overflowed) << full->name;
        EXPECT_TRUE(Heard(full, "bob: 4" + long_text + "\n")) << full->name;
        // The fifth line is still whole and the sixth is absent, so a line that does not fit is
        // left out entirely and disturbs nothing queued earlier.
        EXPECT_FALSE(Heard(full, "bob: 5" + long_text + "\n")) << full->name;
    }
    EXPECT_TRUE(Heard(carol, "bob: 5" + long_text + "\n"));

    // A short line still fits in the last back buffer after a long one.
    EXPECT_EQ(Run(carol, SV_Say_f, "say ok"), "carol: ok\n");
    EXPECT_TRUE(Heard(alice, "carol: ok\n"));
    EXPECT_FALSE(alice->channel.message.overflowed);
}

TEST_F(ClientChat, NothingSilencesWhileThePauseLastsOrWithoutProtection)
{
    client_record_t *alice = Spawned("alice");
    // Eight lines at one instant are twice the allowance, so any counting during the pause would
    // silence alice and set locked_until.
    sv.paused = 1;
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Run(alice, SV_Say_f, "say paused"), "alice: paused\n") << i;
    EXPECT_EQ(alice->locked_until, 0.0);

    // The pause has to end first, or it would hide whether a flood count of 0 switches the
    // protection off by itself.
    sv.paused = 0;
    flood_settings.count = 0;
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Run(alice, SV_Say_f, "say free"), "alice: free\n") << i;
}

} // namespace
