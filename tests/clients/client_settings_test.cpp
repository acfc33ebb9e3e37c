// The client's small commands: pings, kill, pause, ptrack, rate, msg,
// setinfo and serverinfo.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "clients/back_buffers.h"
#include "clients/client_commands.h"
#include "clients/client_string_commands.h"
#include "clients/current_client.h"
#include "clients/pause.h"
#include "clients/server_static.h"
#include "command_fixture.h"
#include "common/info.h"
#include "console/cvar.h"
#include "progs/edict.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "send/multicast.h"
#include "support/core_fixture.h"
#include "sys/clock.h"

namespace
{

using ClientSettings = CommandTest;

int SlotOf(const client_record_t *client)
{
    // Subtracting the array's start gives the slot index, the number that ptrack takes and the
    // setinfo message carries. The pointer must point into server_static.clients.
    return int(client - server_static.clients);
}

TEST_F(ClientSettings, PingsListsEverySpawnedSlot)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *bob = Spawned("bob");
    // Carol holds a slot but has not entered the level, so the reply must have no entry for her.
    Spawned("carol")->state = CLIENT_CONNECTED;
    bob->loss_percent = 7;
    Run(alice, SV_Pings_f, "pings");
    // No frame was acknowledged yet: 9999 ms each.
    const std::string expected = std::string("\x24\x00\x0f\x27\x35\x00\x00", 7) +
                                 std::string("\x24\x01\x0f\x27\x35\x01\x07", 7);
    // Each entry is code 0x24, the slot and the ping as a short with the low byte first, then code
    // 0x35, the slot and the loss. 9999 is 0x270f and goes out as 0f 27; bob's loss of 7 ends his
    // entry. The literals need the explicit length 7 because they contain zero bytes.
    EXPECT_EQ(Reliable(alice), expected);
}

TEST_F(ClientSettings, KillRunsTheProgramUnlessThePlayerIsDead)
{
    client_record_t *alice = Spawned("alice");
    ED_Float(alice->edict, FIELD_HEALTH) = 0;
    Run(alice, SV_Kill_f, "kill");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_HIGH, "Can't suicide -- allready dead!\n"));
    // The "kills" global counts runs of the program's kill function, so zero shows that the
    // refusal came before the program was called.
    EXPECT_EQ(Global("kills"), 0.0f);
    ED_Float(alice->edict, FIELD_HEALTH) = 50;
    Run(alice, SV_Kill_f, "kill");
    EXPECT_EQ(Global("kills"), 1.0f);
}

TEST_F(ClientSettings, PauseTogglesForPlayersOnly)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *watcher = Spawned("watcher", true);
    EXPECT_EQ(Run(alice, SV_Pause_f, "pause"), "alice paused the game\n");
    EXPECT_EQ(sv.paused, 1);
    // The watcher may not pause but still hears it: first the printed line, then code 0x18 with
    // the new state, 1 for paused.
    EXPECT_EQ(Reliable(watcher),
              PrintMessage(PRINT_HIGH, "alice paused the game\n") + std::string("\x18\x01", 2));
    EXPECT_EQ(Run(alice, SV_Pause_f, "pause"), "alice unpaused the game\n");
    EXPECT_EQ(sv.paused, 0);

    ClearReliable();
    Run(watcher, SV_Pause_f, "pause");
    EXPECT_EQ(Reliable(watcher), PrintMessage(PRINT_HIGH, "Spectators can not pause.\n"));
    Cvar_Set("pausable", "0");
    ClearReliable();
    Run(alice, SV_Pause_f, "pause");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_HIGH, "Pause not allowed.\n"));
    EXPECT_EQ(sv.paused, 0);
}

// Pausing counts as chat: one player cannot pause and resume without end.
TEST_F(ClientSettings, PausingAgainAndAgainCountsAgainstTheChatFloodProtection)
{
    client_record_t *alice = Spawned("alice");
    // Four toggles run pause, resume, pause, resume, so the game ends unpaused. A fifth one
    // getting through would set sv.paused to 1, which is what the check after it looks for.
    for (int i = 0; i < 4; i++)
        Run(alice, SV_Pause_f, "pause");
    EXPECT_EQ(sv.paused, 0);
    ClearReliable();
    EXPECT_EQ(Run(alice, SV_Pause_f, "pause"), "");
    EXPECT_EQ(sv.paused, 0);
    EXPECT_EQ(Reliable(alice),
              PrintMessage(PRINT_CHAT, "FloodProt: You can't talk for 10 seconds.\n"));
}

// Fills the client's reliable stream to the last byte of its fourth back buffer.
void FillReliableStream(client_record_t *client)
{
    const std::vector<uint8_t> block(MAX_RELIABLE_MESSAGE, 1);
    // The loop runs once more than there are back buffers: the first block fills the channel's own
    // message and each further block takes one back buffer. The checks below confirm that the
    // count ends at the maximum with nothing overflowed.
    for (int i = 0; i <= MAX_BACK_BUFFERS; i++) {
        SV_ReliableReserve(client, int(block.size()));
        SV_ReliableWriteBytes(client, block.data(), int(block.size()));
    }
    // A failed ASSERT leaves just this helper, not the test that called it; gtest also requires
    // the enclosing function to return void.
    ASSERT_EQ(client->back_buffer_count, MAX_BACK_BUFFERS);
    ASSERT_FALSE(client->channel.message.overflowed);
}

// A stream without room misses the text, with a console line, and gets the
// pause state later instead of being dropped as overflowed.
TEST_F(ClientSettings, APauseNeverOverflowsAFullStream)
{
    client_record_t *alice = Spawned("alice");
    client_record_t *bob = Spawned("bob");
    FillReliableStream(bob);
    EXPECT_EQ(Run(alice, SV_Pause_f, "pause"),
              "alice paused the game\n"
              "WARNING: alice's line not sent to 1 players: reliable stream full\n");
    EXPECT_FALSE(bob->channel.message.overflowed);
    EXPECT_EQ(bob->pause_pending, 1);
    // Alice's stream had room, so she got the state at once and nothing is left pending for her.
    EXPECT_EQ(alice->pause_pending, 0);

    ClearReliable();
    // With the stream emptied there is room again. The pending state goes out alone, code 0x18 and
    // 1; the text that was missed is not repeated.
    SV_SendPendingPause(bob);
    EXPECT_EQ(Reliable(bob), std::string("\x18\x01", 2));
    EXPECT_EQ(bob->pause_pending, 0);
}

TEST_F(ClientSettings, PtrackFollowsASpawnedPlayerBySlot)
{
    client_record_t *players[6];
    for (int i = 0; i < 6; i++)
        players[i] = Spawned("p" + std::to_string(i));
    client_record_t *watcher = Spawned("watcher", true);
    // The command lines and expected values below are written with fixed slot numbers, so the test
    // stops here if admission did not fill the slots in order.
    ASSERT_EQ(SlotOf(players[5]), 5);
    edict_t *eye = watcher->edict;

    Run(watcher, SV_TrackPlayer_f, "ptrack 5");
    // spec_track holds the slot plus one, so slot 5 is stored as 6 and 0 is free to mean that
    // nobody is tracked.
    EXPECT_EQ(watcher->spec_track, 6);
    EXPECT_EQ(ED_Int(eye, FIELD_GOAL_ENTITY), REF_FROM_EDICT(players[5]->edict));
    // Without an argument tracking ends: the goal entity goes back to edict 0 instead of keeping a
    // reference to the old player.
    Run(watcher, SV_TrackPlayer_f, "ptrack");
    EXPECT_EQ(watcher->spec_track, 0);
    EXPECT_EQ(ED_Int(eye, FIELD_GOAL_ENTITY), REF_FROM_EDICT(EDICT_NUM(0)));

    // Slots 0 to 5 hold the players, so 6 is the watcher itself, a spectator; -1 lies below the
    // first slot and 20 was not taken by anyone here.
    for (const char *line : {"ptrack 6", "ptrack -1", "ptrack 32", "ptrack 20"}) {
        // A nonzero start value makes the reset visible. Without it the check for 0 would also
        // pass if a refusal left the old target in place.
        watcher->spec_track = 3;
        ClearReliable();
        Run(watcher, SV_TrackPlayer_f, line);
        EXPECT_EQ(Reliable(watcher), PrintMessage(PRINT_HIGH, "Invalid client to track\n")) << line;
        EXPECT_EQ(watcher->spec_track, 0) << line;
    }
    Run(players[0], SV_TrackPlayer_f, "ptrack 5");
    EXPECT_EQ(players[0]->spec_track, 0) << "players do not track";
}

TEST_F(ClientSettings, RateIsClampedAndMsgSetsTheLevel)
{
    client_record_t *alice = Spawned("alice");
    Run(alice, SV_Rate_f, "rate 100");
    // The channel stores the inverse of the rate. A request for 100 is raised to 500 bytes a
    // second, or 1/500 second per byte, and 25000 is lowered to 10000.
    EXPECT_DOUBLE_EQ(alice->channel.seconds_per_byte, 1.0 / 500);
    Run(alice, SV_Rate_f, "rate 25000");
    EXPECT_DOUBLE_EQ(alice->channel.seconds_per_byte, 1.0 / 10000);
    Run(alice, SV_Rate_f, "rate");
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_HIGH, "Net rate set to 500\n") +
                                   PrintMessage(PRINT_HIGH, "Net rate set to 10000\n") +
                                   PrintMessage(PRINT_HIGH, "Current rate is 10000\n"));
    // The command changes the channel alone; the userinfo gains no "rate" key from it.
    EXPECT_STREQ(Info_ValueForKey(alice->userinfo, "rate"), "");

    ClearReliable();
    // Spawned starts the client at level 0, so 1 is a real change. The replies are printed at
    // PRINT_HIGH and still get through at the new level.
    Run(alice, SV_Msg_f, "msg 1");
    Run(alice, SV_Msg_f, "msg");
    EXPECT_EQ(alice->message_level, 1);
    EXPECT_EQ(Reliable(alice), PrintMessage(PRINT_HIGH, "Msg level set to 1\n") +
                                   PrintMessage(PRINT_HIGH, "Current msg level is 1\n"));
}

TEST_F(ClientSettings, SetinfoChangesTheUserinfoAndTellsEveryone)
{
    client_record_t *alice = Spawned("alice");
    const int slot = SlotOf(alice);
    // A key starting with an asterisk is ignored without a message, so a client cannot turn itself
    // into a spectator this way.
    EXPECT_EQ(Run(alice, SV_SetInfo_f, "setinfo *spectator 1"), "");
    EXPECT_STREQ(Info_ValueForKey(alice->userinfo, "*spectator"), "");
    EXPECT_EQ(Run(alice, SV_SetInfo_f, "setinfo a"), "usage: setinfo [ <key> <value> ]\n");
    EXPECT_EQ(Run(alice, SV_SetInfo_f, "setinfo name alice"), "") << "unchanged";
    // None of the three lines above changed anything, so nothing may have been queued for the
    // other clients.
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);

    Run(alice, SV_SetInfo_f, "setinfo name alicia");
    EXPECT_STREQ(alice->name, "alicia");
    // The announcement is code 0x33, the slot, then key and value, each with its zero: 5 bytes for
    // "name" and 7 for "alicia" make the 12 given as the length.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sv.reliable_datagram.data),
                          size_t(sv.reliable_datagram.cursize)),
              std::string("\x33") + char(slot) + std::string("name\0alicia\0", 12));
    // With no arguments the command lists the settings, each key padded to 20 columns.
    EXPECT_EQ(Run(alice, SV_SetInfo_f, "setinfo"), "User info settings:\n"
                                                   "name                alicia\n");
}

// A burst of keys is announced one by one only up to the sender's allowance;
// the rest is not lost but follows in the sender's whole description.
TEST_F(ClientSettings, SetinfoBurstsBeyondTheAllowanceFollowInTheDescription)
{
    client_record_t *alice = Spawned("alice");
    std::string out;
    // The clock stands still during the loop, so no allowance grows back and the burst is judged
    // as if it came at one instant.
    for (int i = 0; i < 200; i++)
        out += Run(alice, SV_SetInfo_f, "setinfo skin s" + std::to_string(i));
    EXPECT_EQ(out, "");
    EXPECT_STREQ(Info_ValueForKey(alice->userinfo, "skin"), "s199");
    // info_pending has one bit per slot, naming whose description this client still has to
    // receive; here alice is waiting for her own.
    const uint32_t alice_bit = 1u << (alice - server_static.clients);
    EXPECT_EQ(alice->info_pending, alice_bit) << "the whole description follows";
    const int one_key = 1 + 1 + 5 + 3; // code, slot, "skin" or "team", "sN" or "tN"
    // The eight announced values have one digit each, so every message is 10 bytes and the buffer
    // holds 80. The other 192 changes show up only in the userinfo and the pending bit.
    EXPECT_EQ(sv.reliable_datagram.cursize, 8 * one_key) << "s0 to s7";

    // The allowance comes back with time: two keys a second.
    SZ_Clear(&sv.reliable_datagram);
    // The bit is cleared by hand so that the last check proves the new burst set it again.
    alice->info_pending = 0;
    realtime += 1;
    // One second buys two announcements: t0 and t1 are sent one by one, and t2 sets the pending
    // bit.
    for (int i = 0; i < 3; i++)
        Run(alice, SV_SetInfo_f, "setinfo team t" + std::to_string(i));
    EXPECT_EQ(sv.reliable_datagram.cursize, 2 * one_key);
    EXPECT_EQ(alice->info_pending, alice_bit);
}

TEST_F(ClientSettings, ServerinfoListsTheServerSettings)
{
    client_record_t *alice = Spawned("alice");
    // The info string is emptied first so that the listing holds the one key set here and none
    // from the server's start.
    std::memset(server_static.info, 0, sizeof(server_static.info));
    Info_SetValue(server_static.info, "hostname", "arena", MAX_SERVERINFO_STRING);
    EXPECT_EQ(Run(alice, SV_ServerInfo_f, "serverinfo"), "hostname            arena\n");
}

} // namespace

namespace
{

TEST_F(ClientSettings, StringCommandsRunFromTheClientTableWithTheirOutputSentBack)
{
    client_record_t *alice = Spawned("alice");
    // The dispatcher takes its client from this global. Run would set it, but Run calls a handler
    // directly and would bypass the command table under test.
    sv_client = alice;
    CaptureOutput([] { SV_ExecuteClientCommand("setinfo"); });
    EXPECT_EQ(Reliable(alice),
              PrintMessage(PRINT_HIGH, "User info settings:\nname                alice\n"));
    // Only the lookup is tested here: a command may refuse or fail, as the download of a/b does,
    // as long as its name is found in the table.
    for (const char *line : {"say hi", "say_team hi", "download a/b", "nextdl", "pings", "kill",
                             "pause", "ptrack", "rate", "msg", "serverinfo", "snap"}) {
        ClearReliable();
        CaptureOutput([&] { SV_ExecuteClientCommand(line); });
        EXPECT_EQ(Reliable(alice).find("Bad user command"), std::string::npos) << line;
    }
}

} // namespace
