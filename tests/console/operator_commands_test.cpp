// The operator commands that need no clients: flood-protection settings, the
// info strings, the game directory, and the cheat switch.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "common/args.h"
#include "common/file_system.h"
#include "common/info.h"
#include "console/cvar.h"
#include "console/flood_settings.h"
#include "console/info_commands.h"
#include "console/operator_commands.h"
#include "console_helpers.h"
#include "clients/server_static.h"
#include "console/server_variables.h"
#include "progs/builtins.h"
#include "progs/level_state.h"

namespace
{

// Starts each test with the server variables and operator commands entered, no level running, and
// an empty serverinfo and client buffer. The order in SetUp matters, since each step builds on the
// one before.
class OperatorCommandsTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        const char *argv[] = {"korvath-server"};
        // The program name alone, so the cheat switch of an earlier test's command line does not
        // carry over.
        COM_InitArgs(1, argv);
        SV_RegisterServerVariables();
        // Registering the info variables has just filled the string. Clearing it afterwards leaves
        // them registered but lets a test list exactly the keys it sets.
        std::memset(server_static.info, 0, sizeof(server_static.info));
        sv.state = ss_dead;
        SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_store, MAX_DATAGRAM, false);
        SV_InitOperatorCommands();
    }
};

const char FLOOD_USAGE[] = "Usage: floodprot <# of messages> <per # of seconds> <seconds to "
                           "silence>\nUse floodprotmsg to set a custom message to say to the "
                           "flooder.\n";

// A console line, the output it must give, and the settings that must hold afterwards.
struct FloodCase {
    const char *line;
    std::string printed;
    flood_settings_t after; // message not compared
};

TEST_F(OperatorCommandsTest, FloodprotChecksItsValues)
{
    // A refused line changes none of the three values, so 4, 4, 10 must remain. Ten messages is
    // the limit itself and is accepted, 11 is not, and two values instead of three give the usage.
    const FloodCase cases[] = {
        {"floodprot\n",
         "Current floodprot settings: \nAfter 4 msgs per 4 seconds, silence for 10 seconds\n",
         {4, 4, 10, ""}},
        {"floodprot 11 4 10\n", "Can only track up to 10 messages.\n", {4, 4, 10, ""}},
        {"floodprot 0 4 10\n", "All values must be positive numbers\n", {4, 4, 10, ""}},
        {"floodprot 3 4 -1\n", "All values must be positive numbers\n", {4, 4, 10, ""}},
        {"floodprot 3 4\n", FLOOD_USAGE, {4, 4, 10, ""}},
        {"floodprot 10 2 30\n", "", {10, 2, 30, ""}},
    };
    for (const FloodCase &c : cases) {
        // Back to the defaults, or the settings accepted in one case would show up in the next.
        SV_ResetFloodSettings();
        EXPECT_EQ(RunText(c.line), c.printed) << c.line;
        EXPECT_EQ(flood_settings.count, c.after.count) << c.line;
        EXPECT_EQ(flood_settings.period, c.after.period) << c.line;
        EXPECT_EQ(flood_settings.silence, c.after.silence) << c.line;
    }
}

TEST_F(OperatorCommandsTest, FloodprotWithoutProtectionAlsoPrintsTheUsage)
{
    // A count of 0 means protection is off, which the command line itself cannot set because it
    // refuses 0.
    flood_settings.count = 0;
    EXPECT_EQ(RunText("floodprot\n"), std::string("No floodprots enabled.\n") + FLOOD_USAGE);
}

TEST_F(OperatorCommandsTest, FloodprotmsgShowsSetsAndCutsTheMessage)
{
    EXPECT_EQ(RunText("floodprotmsg\n"), "Current msg: \n");
    EXPECT_EQ(RunText("floodprotmsg \"quiet please\"\n"), "");
    EXPECT_STREQ(flood_settings.message, "quiet please");
    // Without quotes the message arrives as two arguments, which is one too many.
    EXPECT_EQ(RunText("floodprotmsg a b\n"), "Usage: floodprotmsg \"<message>\"\n");
    EXPECT_EQ(RunText("floodprotmsg " + std::string(300, 'x') + "\n"), "");
    // An overlong message is cut without a warning, leaving room for the terminating zero.
    EXPECT_EQ(std::string(flood_settings.message), std::string(MAX_FLOOD_TEXT - 1, 'x'));
}

TEST_F(OperatorCommandsTest, ServerinfoSetsTheVariableQuietlyAndRefusesStarKeys)
{
    // Written directly into the string because the serverinfo command refuses keys that begin with
    // a star.
    Info_SetStarValue(server_static.info, "*version", "2.40", MAX_SERVERINFO_STRING);
    EXPECT_EQ(RunText("serverinfo *version 9\n"), "Star variables cannot be changed.\n");
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "*version"), "2.40");
    EXPECT_EQ(RunText("serverinfo hostname\n"), "usage: serverinfo [ <key> <value> ]\n");

    EXPECT_EQ(RunText("serverinfo hostname \"Big Arena\"\n"), "");
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "hostname"), "Big Arena");
    // The key names a variable, so the command has to set that too, or the two would disagree.
    EXPECT_STREQ(Cvar_String("hostname"), "Big Arena");
    // Keys are padded to 20 columns: "hostname" has 8 characters and is followed by 12 blanks.
    EXPECT_EQ(RunText("serverinfo\n"), "Server info settings:\n"
                                       "*version            2.40\n"
                                       "hostname            Big Arena\n");
}

TEST_F(OperatorCommandsTest, ServerinfoReachesTheClientsOnlyWhileALevelRuns)
{
    RunText("serverinfo fraglimit 20\n");
    // Without a running level the variable changes but nothing is queued, so the buffer later
    // holds the second change alone.
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);
    EXPECT_EQ(Cvar_Value("fraglimit"), 20.0f);
    sv.state = ss_active;
    RunText("serverinfo fraglimit 30\n");
    sv.state = ss_dead;
    // The literal is split because "\x34f" would read the "f" as another hex digit and "\030"
    // would be one octal character. The length is given because of the embedded zeros: 1 + 10 + 3
    // = 14.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sv.reliable_datagram.data),
                          size_t(sv.reliable_datagram.cursize)),
              std::string("\x34"
                          "fraglimit\0"
                          "30\0",
                          14));
}

TEST_F(OperatorCommandsTest, LocalinfoIsWhatTheBuiltinsRead)
{
    EXPECT_EQ(RunText("localinfo *secret 1\n"), "Star variables cannot be changed.\n");
    EXPECT_EQ(RunText("localinfo a b c\n"), "usage: localinfo [ <key> <value> ]\n");
    EXPECT_EQ(RunText("localinfo nextmap e1m2\n"), "");
    EXPECT_EQ(RunText("localinfo\n"), "Local info settings:\nnextmap             e1m2\n");
    ASSERT_NE(pf_local_info, nullptr);
    EXPECT_STREQ(Info_ValueForKey(pf_local_info, "nextmap"), "e1m2");
    // Local info stays on the server: it is neither in the serverinfo nor queued for the clients.
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "nextmap"), "");
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);
}

TEST_F(OperatorCommandsTest, GamedirRefusesPathsAndSvGamedirOnlyAdvertises)
{
    // Set by hand so that the tests know the path to expect, without a real directory behind it.
    std::snprintf(com_game_path, sizeof(com_game_path), "/srv/korvath/mp");
    EXPECT_EQ(RunText("gamedir\n"), "Current gamedir: /srv/korvath/mp\n");
    // A slash, a backslash, a colon or ".." makes a name a path. Both commands refuse it, and
    // their messages differ only in the leading star.
    for (const char *name : {"a/b", "..", "c:d", "e\\\\f"}) {
        EXPECT_EQ(RunText(std::string("gamedir \"") + name + "\"\n"),
                  "Gamedir should be a single filename, not a path\n")
            << name;
        EXPECT_EQ(RunText(std::string("sv_gamedir \"") + name + "\"\n"),
                  "*Gamedir should be a single filename, not a path\n")
            << name;
    }
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "*gamedir"), "");
    EXPECT_STREQ(com_game_path, "/srv/korvath/mp");
    EXPECT_EQ(RunText("gamedir a b\n"), "Usage: gamedir <newdir>\n");
    EXPECT_EQ(RunText("sv_gamedir a b\n"), "Usage: sv_gamedir <newgamedir>\n");

    EXPECT_EQ(RunText("sv_gamedir ctf\n"), "");
    EXPECT_EQ(RunText("sv_gamedir\n"), "Current *gamedir: ctf\n");
    // sv_gamedir changes just the advertised "*gamedir" key; the directory in use stays as it was.
    EXPECT_STREQ(com_game_path, "/srv/korvath/mp");
}

TEST_F(OperatorCommandsTest, CheatCommandsNeedTheCheatsSwitch)
{
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "*cheats"), "");
    for (const char *line : {"god 1\n", "noclip 1\n", "fly 1\n", "give 1 h 100\n"})
        EXPECT_EQ(RunText(line), "You must run the server with -cheats to enable this command.\n")
            << line;

    const char *argv[] = {"korvath-server", "-cheats"};
    // The new command line comes first, so that it is in place when the core and the commands
    // start again.
    COM_InitArgs(2, argv);
    Test_StartCore();
    // The restart emptied the command table, so the operator commands have to be entered again.
    SV_InitOperatorCommands();
    EXPECT_TRUE(cheats_allowed);
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "*cheats"), "ON");
    // No client is connected, so the complaint about the user id shows that the line got past the
    // cheat check.
    EXPECT_EQ(RunText("god 7\n"), "Userid 7 is not on the server\n");
}

} // namespace
