// The sign-on sequence, driven by the commands a connecting client sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "client_fixture.h"
#include "clients/client_life.h"
#include "clients/server_static.h"
#include "clients/signon.h"
#include "clients/move_budget.h"
#include "common/info.h"
#include "common/wire.h"
#include "console/cvar.h"
#include "net/net_packet.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "sys/clock.h"
#include "world/model.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace
{

// Gives every test one admitted client, bob, whose outgoing message has been emptied, so the bytes
// a test reads back with Reliable(client) were written by the command it sent. Say passes a
// command as if bob had typed it and returns the console output. What the command prints for bob
// himself is redirected into his message instead.
class SignOn : public ClientTest
{
  protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // The level name that "new" sends is read from the world entity's message field, so it has
        // to be in place before any test says "new".
        ED_Int(EDICT_NUM(0), FIELD_MESSAGE) = PR_StringNumber("Sealed Rooms");
        client = Admit("\\name\\bob", 1);
        ASSERT_NE(client, nullptr);
        Clear();
    }
    // Both parts have to go. A back buffer count left above zero makes "new" print a warning, and
    // leftover bytes would shift the fixed offsets the tests read at.
    void Clear()
    {
        SZ_Clear(&client->channel.message);
        client->back_buffer_count = 0;
    }
    std::string Say(const std::string &text) { return Command(client, text); }
    // The sign-on commands carry this number as their first argument. A command with another
    // number is taken to belong to a different level and restarts the sequence.
    std::string Count() { return std::to_string(server_static.spawn_count); }
    // The third argument of "prespawn", which has to match the loaded map or the client is
    // dropped.
    std::string Checksum() { return std::to_string(int(sv.world_model->checksum)); }
    // The printed text the command's redirected output became (code 8, level 2, text).
    static std::string Printed(const std::string &text)
    {
        // The terminating zero is appended by hand because it belongs to the message, while
        // building a std::string from a literal without a length would stop before it.
        return std::string("\x08\x02", 2) + text + std::string(1, '\0');
    }
    client_record_t *client = nullptr;
};

TEST_F(SignOn, NewSendsTheConnectionDataMusicAndServerinfo)
{
    Say("new");
    std::string bytes = Reliable(client);
    // code 11, protocol 28, spawn count, "mp", player entity 1 - 1, level name
    std::string expected = std::string("\x0b\x1c\x00\x00\x00", 5) +
                           char(server_static.spawn_count) + std::string("\x00\x00\x00", 3) +
                           std::string("mp\0\0", 4) + std::string("Sealed Rooms\0", 13);
    // An assertion, because the checks below count their offsets from the end of this text.
    ASSERT_THAT(bytes, StartsWith(expected));
    // 800.0f is 0x44480000, stored with the lowest byte first.
    const uint8_t gravity_800[] = {0x00, 0x00, 0x48, 0x44};
    EXPECT_EQ(memcmp(bytes.data() + expected.size(), gravity_800, 4), 0);
    // Ten floats of 4 bytes follow the level name. Gravity is the first and the client's entity
    // gravity the last, which is why the latter is read 4 bytes before the end.
    size_t after_floats = expected.size() + 40;
    float entity_gravity;
    memcpy(&entity_gravity, bytes.data() + after_floats - 4, 4);
    EXPECT_EQ(entity_gravity, 1.0f);
    // Code 32 with track 0, then code 9, whose text is the fullserverinfo command checked next.
    EXPECT_EQ(bytes.substr(after_floats, 3), std::string("\x20\x00\x09", 3)) << "music track 0";
    EXPECT_THAT(bytes.substr(after_floats + 3),
                StartsWith(std::string("fullserverinfo \"") + server_static.info + "\"\n"));
    EXPECT_EQ(client->state, CLIENT_CONNECTED);
    EXPECT_EQ(client->connection_started, realtime);
}

TEST_F(SignOn, NewMarksSpectatorsAndIsIgnoredFromTheGame)
{
    client_record_t *eve = Admit("\\name\\eve", 2, 1, 1, true);
    // Byte 12 is counted from the start of the message, so nothing may be queued ahead of the
    // answer.
    SZ_Clear(&eve->channel.message);
    Command(eve, "new");
    // One code byte, 4 of protocol, 4 of spawn count and 3 for "mp" with its zero make 12, so
    // index 12 is the player number. The cast matters where char is signed: 0x81 would read as
    // -127.
    EXPECT_EQ(uint8_t(Reliable(eve)[12]), 0x80 | 1) << "slot 1, spectator bit";

    // The state is set directly, without a "begin", as it is all that "new" has to look at here.
    client->state = CLIENT_SPAWNED;
    Say("new");
    EXPECT_EQ(Reliable(client), Printed("")) << "only the (empty) redirected output";
}

TEST_F(SignOn, BackBuffersFromBeforeTheSequenceAreDiscardedWithAWarning)
{
    // Pretends that 100 bytes and two back buffers are still waiting. Were they kept, the answer
    // would start after them and byte 0 would not be code 11.
    client->channel.message.cursize = 100;
    client->back_buffer_count = 2;
    Say("new");
    EXPECT_EQ(client->back_buffer_count, 0);
    std::string bytes = Reliable(client);
    EXPECT_EQ(bytes[0], '\x0b') << "the message was emptied first";
    EXPECT_THAT(bytes, HasSubstr(Printed("WARNING bob: [SV_New] Back buffered (1000, clearing")));
}

TEST_F(SignOn, ALongSoundListComesInPiecesThatNameWhereToGoOn)
{
    // Static because sv.sound_precache keeps pointers to these names after the test body has
    // ended. The longest name takes 14 characters and a zero, which fits the 16 bytes.
    static char names[MAX_SOUNDS][16];
    for (int i = 1; i < MAX_SOUNDS; i++) { // the whole list: 255 names
        snprintf(names[i], sizeof(names[i]), "sound/s%03d.wav", i);
        sv.sound_precache[i] = names[i];
    }
    std::vector<std::string> received;
    // next is the index to ask for and comes back as the last byte of each answer. Zero means that
    // the list is complete, which is unambiguous because no later piece could start at index 0.
    int next = 0, answers = 0;
    do {
        Clear();
        Say("soundlist " + Count() + " " + std::to_string(next));
        LoadPacket(Reliable(client));
        ASSERT_EQ(MSG_ReadByte(), 46);
        ASSERT_EQ(MSG_ReadByte(), next);
        for (std::string name = MSG_ReadString(); !name.empty(); name = MSG_ReadString())
            received.push_back(name);
        // Taken after the empty name that ends the piece and before the index byte. Each name
        // takes 15 bytes, so 48 names give 2 + 720 + 1 = 723 and 49 give 738: a piece that is not
        // the last holds at least 49 names, and 255 names need at most 6 answers.
        int filled = msg_read_count;
        next = MSG_ReadByte();
        if (next) {
            EXPECT_GE(filled, 725) << "each piece but the last fills the message";
        }
        ASSERT_FALSE(msg_bad_read);
        // Ends the loop if the index never comes back to 0.
        ASSERT_LT(++answers, 10);
    } while (next);
    EXPECT_GE(answers, 3);
    // A name skipped or sent twice where two pieces meet would change this count.
    ASSERT_EQ(received.size(), 255u);
    EXPECT_EQ(received.front(), "sound/s001.wav");
    EXPECT_EQ(received.back(), "sound/s255.wav");
}

TEST_F(SignOn, ModelListExactBytes)
{
    Say("modellist " + Count() + " 0");
    // Code 45 and the start index 0, the two names, an empty name that ends the list, and a last
    // zero saying that no further piece follows.
    std::string list = std::string("\x2d\x00", 2) + "maps/start.bsp" + '\0' + "progs/player.mdl" +
                       '\0' + '\0' + '\0';
    EXPECT_EQ(Reliable(client), list + Printed(""));
}

TEST_F(SignOn, ListStartsOutsideTheListGiveAnEmptyCompleteAnswer)
{
    // Below the list, at its far end, and beyond what the one-byte start index can carry. Byte 1
    // of the answer is therefore left unchecked.
    const char *starts[] = {"-1", "-100000", "255", "70000"};
    for (const char *start : starts) {
        Clear();
        Say("modellist " + Count() + " " + start);
        std::string bytes = Reliable(client);
        // Guards the substr below, which throws when its start lies past the end of the string.
        ASSERT_GE(bytes.size(), 4u) << start;
        EXPECT_EQ(bytes[0], '\x2d');
        EXPECT_EQ(bytes.substr(2, 2), std::string("\0\0", 2)) << start;
    }
}

TEST_F(SignOn, CommandsOfAnotherLevelRestartTheSequence)
{
    // 99 must differ from the current spawn count for these commands to be stale. The remaining
    // arguments are harmless, so the level check is what decides.
    const char *commands[][2] = {
        {"soundlist 99 0", "SV_Soundlist_f from different level\n"},
        {"modellist 99 0", "SV_Modellist_f from different level\n"},
        {"prespawn 99 0 0", "SV_PreSpawn_f from different level\n"},
        {"spawn 99 0", "SV_Spawn_f from different level\n"},
        {"begin 99", "SV_Begin_f from different level\n"},
    };
    for (auto &command : commands) {
        Clear();
        Say(command[0]);
        // The answer of "new" comes first and the complaint after it, since redirected output is
        // added to the message once the command is done.
        std::string bytes = Reliable(client);
        EXPECT_EQ(bytes[0], '\x0b') << command[0] << ": the answer is that of \"new\"";
        EXPECT_THAT(bytes, HasSubstr(command[1]));
        EXPECT_EQ(client->state, CLIENT_CONNECTED) << command[0];
    }
    EXPECT_EQ(Global("connects"), 0.0f) << "a stale begin does not enter the game";
}

TEST_F(SignOn, CommandsFromTheGameOnlyPrintThatTheyAreNotValid)
{
    client->state = CLIENT_SPAWNED;
    const char *commands[][2] = {
        {"soundlist", "soundlist not valid -- allready spawned\n"},
        {"modellist", "modellist not valid -- allready spawned\n"},
        {"prespawn", "prespawn not valid -- allready spawned\n"},
        {"spawn", "Spawn not valid -- allready spawned\n"},
    };
    for (auto &command : commands) {
        Clear();
        // The correct spawn count leaves the client's state as the reason for refusing the
        // command.
        Say(std::string(command[0]) + " " + Count() + " 0");
        EXPECT_EQ(Reliable(client), Printed(command[1])) << command[0];
    }
    Clear();
    // "begin" is tested apart from the others because it ignores a spawned client without printing
    // a text.
    Say("begin " + Count());
    EXPECT_EQ(Reliable(client), Printed(""));
}

TEST_F(SignOn, PrespawnSendsTheSignonBufferAndNamesTheNextStep)
{
    Say("prespawn " + Count() + " 0 " + Checksum());
    std::string signon(reinterpret_cast<char *>(sv.signon_buffers[0]),
                       size_t(sv.signon_buffer_size[0]));
    // The buffer is sent unchanged, followed by code 9 and the command that the client is to send
    // back next.
    EXPECT_EQ(Reliable(client),
              signon + '\x09' + "cmd spawn " + Count() + " 0\n" + '\0' + Printed(""));

    // Claims a second, empty buffer, so buffer 0 is no longer the last one and the client is told
    // to ask for number 1 before it may spawn.
    sv.num_signon_buffers = 2;
    sv.signon_buffer_size[1] = 0;
    Clear();
    Say("prespawn " + Count() + " 0 " + Checksum());
    EXPECT_THAT(Reliable(client), HasSubstr("cmd prespawn " + Count() + " 1\n"));
}

TEST_F(SignOn, AWrongMapChecksumDropsTheClient)
{
    Say("prespawn " + Count() + " 0 12345");
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
    char text[256];
    snprintf(text, sizeof(text),
             "Map model file does not match (maps/start.bsp), 12345 != %i/%i.\nYou may need a new "
             "version of the map, or the proper install files.\n",
             int(sv.world_model->checksum), int(sv.world_model->checksum2));
    // The printed text is directly followed by code 2 in the same message, so the client gets the
    // reason before the end of the connection.
    EXPECT_THAT(Reliable(client), HasSubstr(Printed(text) + '\x02'));
}

TEST_F(SignOn, ABufferNumberBeyondTheBuffersStartsOverWithTheMapCheck)
{
    // More than a signed 32-bit integer holds. It must not be used as an index into the buffers;
    // it counts as buffer 0, where the map check happens, and the missing checksum then drops the
    // client.
    Say("prespawn " + Count() + " 4000000000"); // no checksum: 0
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);

    // Bob is a zombie by now, so the second half needs a new client. With the map check off, the
    // number 7 gets past it, and the answer names the step that follows buffer 0 when that is the
    // last one.
    client = Admit("\\name\\ann", 2);
    Cvar_Set("sv_mapcheck", "0");
    Clear();
    Say("prespawn " + Count() + " 7");
    EXPECT_EQ(client->state, CLIENT_CONNECTED);
    EXPECT_THAT(Reliable(client), HasSubstr("cmd spawn "));
}

TEST_F(SignOn, SpawnSendsDescriptionsLightStylesStatisticsAndSkins)
{
    sv.lightstyles[0] = "m";
    // One past statistic 11 is statistic 12, which is expected below as code 38, number 0x0c and
    // the 32-bit value 7.
    PR_GlobalFloat(GLOBAL_LEVEL_STAT_11 + 1) = 7;
    client->channel.message.cursize = 30; // anything queued is discarded
    Say("spawn " + Count() + " 0");
    std::string bytes = Reliable(client);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x0e\x00\x00\x00", 4)) << "slot 0's frags first";
    EXPECT_THAT(bytes, HasSubstr(std::string("\x28\x1f", 2))) << "down to slot 31's userinfo";
    // The hex escape ends before the m because m is not a hex digit. A style that starts with a
    // letter from a to f would need the literal split there.
    EXPECT_THAT(bytes, HasSubstr(std::string("\x0c\x00m\0", 4)));
    // Style 63, the highest one checked, was not set by this test and is still sent, as an empty
    // string.
    EXPECT_THAT(bytes, HasSubstr(std::string("\x0c\x3f\0", 3))) << "an absent style is empty";
    EXPECT_THAT(bytes, HasSubstr(std::string("\x26\x0c\x07\x00\x00\x00", 6)));
    EXPECT_THAT(bytes, HasSubstr(std::string("\x09skins\n\0", 8)));

    // Besides sending, "spawn" prepares the player's entity: the colormap is its entity number, 1
    // for slot 0, and the name comes from the client. The speed limit is taken from the server
    // variable.
    edict_t *e = client->edict;
    EXPECT_EQ(ED_Float(e, FIELD_COLORMAP), 1.0f);
    EXPECT_STREQ(PR_StringAt(ED_Int(e, FIELD_NET_NAME)), "bob");
    EXPECT_EQ(client->ent_gravity, 1.0f);
    EXPECT_EQ(client->max_speed, Cvar_Value("sv_maxspeed"));
}

TEST_F(SignOn, SpawnFirstSlotBounds)
{
    // 32 is one past the last slot and still valid: it means that all descriptions have been
    // received, so the answer goes straight on with the light styles. 33 and -1 lie outside and
    // restart the sequence.
    Say("spawn " + Count() + " 32");
    EXPECT_EQ(Reliable(client)[0], '\x0c') << "no descriptions: light style 0 first";
    for (const char *first : {"33", "-1"}) {
        Clear();
        Say("spawn " + Count() + " " + first);
        std::string bytes = Reliable(client);
        EXPECT_EQ(bytes[0], '\x0b') << first;
        EXPECT_THAT(bytes, HasSubstr("SV_Spawn_f invalid client start\n"));
    }
}

TEST_F(SignOn, BeginPutsAPlayerIntoTheGame)
{
    // A value that can be recognised again in the global spawn_parm, which shows that the client's
    // parameters were handed to the progs.
    client->spawn_parms[0] = 3;
    // What a client left of its movement budget on the last level is gone.
    client->move_budget = 0;
    client->move_budget_overrun = 1;
    Say("begin " + Count());
    EXPECT_EQ(client->state, CLIENT_SPAWNED);
    EXPECT_EQ(client->move_budget, MOVE_BUDGET_BURST);
    EXPECT_EQ(client->move_budget_time, realtime);
    EXPECT_EQ(client->move_budget_overrun, 0);
    // The test progs count their calls. Connecting and putting the player into the server must
    // each run once, with self set to the client's entity.
    EXPECT_EQ(Global("connects"), 1.0f);
    EXPECT_EQ(Global("puts"), 1.0f);
    EXPECT_EQ(PR_GlobalInt(ED_FindGlobal("last_self")->ofs), REF_FROM_EDICT(client->edict));
    EXPECT_EQ(PR_GlobalFloat(GLOBAL_SPAWN_PARM_1), 3.0f);
    EXPECT_EQ(Say("begin " + Count()), "") << "a second begin does nothing";
    EXPECT_EQ(Global("connects"), 1.0f);
}

TEST_F(SignOn, BeginPlacesASpectatorAtTheStartSpot)
{
    client_record_t *eve = Admit("\\name\\eve", 2, 1, 1, true);
    Command(eve, "begin " + Count());
    EXPECT_EQ(eve->state, CLIENT_SPAWNED);
    const float *origin = ED_Vector(eve->edict, FIELD_ORIGIN);
    // The position is that of the start spot in the test level. Nothing in this test sets it, so
    // it must come from "begin".
    EXPECT_EQ(origin[0], -400.0f);
    EXPECT_EQ(origin[2], 24.0f);
    EXPECT_EQ(ED_Vector(eve->edict, FIELD_VIEW_OFFSET)[2], 22.0f);
    EXPECT_EQ(Global("spectator_connects"), 1.0f);
    EXPECT_EQ(Global("connects"), 0.0f);

    // Without a start spot the spectator stays at the origin.
    for (int i = MAX_CLIENTS - 1; i < sv.num_edicts; i++)
        ED_Int(EDICT_NUM(i), FIELD_CLASSNAME) = PR_StringNumber("info_nothing");
    client_record_t *sam = Admit("\\name\\sam", 3, 1, 1, true);
    // Values other than zero, so that the zeros expected below prove that "begin" wrote the
    // origin.
    ED_Vector(sam->edict, FIELD_ORIGIN)[0] = 77;
    ED_Vector(sam->edict, FIELD_ORIGIN)[2] = 77;
    Command(sam, "begin " + Count());
    EXPECT_EQ(ED_Vector(sam->edict, FIELD_ORIGIN)[0], 0.0f);
    EXPECT_EQ(ED_Vector(sam->edict, FIELD_ORIGIN)[2], 0.0f);
}

TEST_F(SignOn, BeginIntoAPausedGameWithAnOddModel)
{
    // A checksum of 1 does not match the standard player model. The warning goes to the console,
    // which Say returns, while the pause notice goes to the client as code 24 with value 1 and a
    // printed line.
    Info_SetValue(client->userinfo, "pmodel", "1", MAX_USERINFO_STRING);
    sv.paused = 1;
    std::string out = Say("begin " + Count());
    EXPECT_EQ(out, "bob WARNING: non standard player/eyes model detected\n");
    EXPECT_THAT(Reliable(client),
                HasSubstr(std::string("\x18\x01", 2) + Printed("Server is paused.\n")));
}

TEST_F(SignOn, UnknownCommandsAreReportedToTheClient)
{
    // Differs from the real command by its capital B alone, so command names are matched with
    // regard to case.
    Say("Begin");
    EXPECT_EQ(Reliable(client), Printed("Bad user command: Begin\n"));
}

TEST_F(SignOn, DropAnnouncesAPlayerAndDisconnects)
{
    EXPECT_EQ(Say("drop"), "bob dropped\nClient bob removed\n") << "after the redirection";
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
    client_record_t *eve = Admit("\\name\\eve", 2, 1, 1, true);
    // A spectator leaves without the "dropped" line that announces a player, though the state ends
    // up the same.
    EXPECT_EQ(Command(eve, "drop"), "Spectator eve removed\n");
    EXPECT_EQ(eve->state, CLIENT_ZOMBIE);
}

} // namespace
