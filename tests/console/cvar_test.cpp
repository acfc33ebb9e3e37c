/*
 * Checks console variables from registration through parsing, setting and reset, and where a
 * change travels from there. An info variable is copied into server_static.info and, while a level
 * is active, also queued for the clients in sv.reliable_datagram. Those two and the variables
 * themselves are globals that outlast a test, so the fixture clears the info string and the
 * datagram tests put the level state and buffer back.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "common/info.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "console_helpers.h"
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"

namespace
{

// The third CVAR argument marks a variable that Cvar_WriteArchived saves, the fourth one that is
// mirrored into the serverinfo.
cvar_t hostname_var = CVAR("hostname", "unnamed", 0, 1);
cvar_t fraglimit_var = CVAR("fraglimit", "0", 0, 1);
cvar_t timeout_var = CVAR("timeout", "65", 0, 0);
// Shares its name with timeout_var on purpose, to be refused as the second of that name.
cvar_t timeout_again_var = CVAR("timeout", "99", 0, 0);
cvar_t named_echo = CVAR("echo", "1", 0, 0);
cvar_t saved = CVAR("saved", "yes", 1, 0);
cvar_t never_registered = CVAR("never", "7", 0, 0);

class CvarTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Tests compare the whole info string, so it has to start out empty.
        memset(server_static.info, 0, sizeof(server_static.info));
    }
};

TEST_F(CvarTest, RegistrationSetsTheDefault)
{
    Cvar_RegisterVariable(&timeout_var);
    // The table holds the caller's own object and not a copy, so a registered variable must live
    // as long as the table uses it.
    EXPECT_EQ(Cvar_Find("timeout"), &timeout_var);
    EXPECT_STREQ(Cvar_String("timeout"), "65");
    EXPECT_EQ(Cvar_Value("timeout"), 65.0f);
    EXPECT_EQ(Cvar_Find("Timeout"), nullptr);
}

TEST_F(CvarTest, RegistrationRefusesTakenNames)
{
    Cvar_RegisterVariable(&timeout_var);
    EXPECT_EQ(CaptureOutput([] { Cvar_RegisterVariable(&timeout_again_var); }),
              "Can't register variable timeout, allready defined\n");
    EXPECT_EQ(Cvar_Find("timeout"), &timeout_var);
    // A refused variable keeps its static text and is not linked to the one already registered.
    EXPECT_STREQ(timeout_again_var.string, "99");

    EXPECT_EQ(CaptureOutput([] { Cvar_RegisterVariable(&named_echo); }),
              "Cvar_RegisterVariable: echo is a command\n");
    EXPECT_EQ(Cvar_Find("echo"), nullptr);
}

TEST_F(CvarTest, ValuesAreParsedFromTheText)
{
    Cvar_RegisterVariable(&timeout_var);
    struct Case {
        const char *text;
        float value;
    };
    // Hexadecimal and a quoted character are understood: "0x10" is 16 and "'A" is the character
    // code 65. Text that is no number gives 0, but the string is kept as typed.
    const Case cases[] = {
        {"0x10", 16.0f}, {"-2.5", -2.5f}, {"abc", 0.0f}, {"'A", 65.0f}, {"", 0.0f}};
    for (const Case &c : cases) {
        Cvar_Set("timeout", c.text);
        EXPECT_STREQ(timeout_var.string, c.text);
        EXPECT_FLOAT_EQ(timeout_var.value, c.value) << c.text;
    }
}

TEST_F(CvarTest, TypingTheNameShowsOrSets)
{
    Cvar_RegisterVariable(&hostname_var);
    Cvar_RegisterVariable(&timeout_var);
    EXPECT_EQ(RunText("hostname\n"), "\"hostname\" is \"unnamed\"\n");
    // Only the first argument becomes the value; the 40 is dropped without a message.
    EXPECT_EQ(RunText("timeout 30 40\n"), "");
    EXPECT_STREQ(timeout_var.string, "30");
    EXPECT_EQ(RunText("hostname \"my server\"\n"), "");
    EXPECT_STREQ(hostname_var.string, "my server");
}

TEST_F(CvarTest, SettingAnUnknownNameChangesNothing)
{
    EXPECT_EQ(CaptureOutput([] { Cvar_Set("never", "1"); }),
              "Cvar_Set: variable never not found\n");
    EXPECT_STREQ(never_registered.string, "7");
    // Reading an unknown name is no error: it yields an empty string and 0, so only Cvar_Find
    // tells it from a variable that is really empty.
    EXPECT_STREQ(Cvar_String("never"), "");
    EXPECT_EQ(Cvar_Value("never"), 0.0f);
}

TEST_F(CvarTest, InfoVariablesMirrorIntoTheServerinfo)
{
    Cvar_RegisterVariable(&hostname_var);
    Cvar_RegisterVariable(&fraglimit_var);
    Cvar_RegisterVariable(&timeout_var);
    EXPECT_STREQ(server_static.info, "\\hostname\\unnamed\\fraglimit\\0");

    Cvar_Set("hostname", "arena");
    Cvar_Set("timeout", "30");
    // A set removes the old pair and appends the new one, which moves hostname behind fraglimit.
    // timeout is not an info variable and never shows up.
    EXPECT_STREQ(server_static.info, "\\fraglimit\\0\\hostname\\arena");

    // An empty value takes the key out of the serverinfo, while the variable stays registered with
    // empty text.
    Cvar_Set("fraglimit", "");
    EXPECT_STREQ(server_static.info, "\\hostname\\arena");
    EXPECT_STREQ(fraglimit_var.string, "");
    EXPECT_EQ(fraglimit_var.value, 0.0f);
}

TEST_F(CvarTest, InfoChangesReachTheClientsOnlyWhileALevelRuns)
{
    Cvar_RegisterVariable(&hostname_var);
    Cvar_RegisterVariable(&timeout_var);
    SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_store, MAX_DATAGRAM, false);
    sv.state = ss_dead;
    Cvar_Set("hostname", "quiet");
    EXPECT_EQ(sv.reliable_datagram.cursize, 0);

    sv.state = ss_active;
    Cvar_Set("hostname", "arena");
    Cvar_Set("hostname", "arena"); // every set is sent, changed or not
    Cvar_Set("timeout", "30");     // not an info variable
    sv.state = ss_dead;
    // One message is the code byte, the name and the value, each text with its terminating zero: 1
    // + 9 + 6 = 16 bytes, here expected twice.
    std::string one = std::string(1, char(server_server_info)) + "hostname" + '\0' + "arena" + '\0';
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sv.reliable_datagram.data),
                          size_t(sv.reliable_datagram.cursize)),
              one + one);
    // Detaches the global buffer again so that nothing of this test stays queued in it.
    SZ_Init(&sv.reliable_datagram, nullptr, 0, false);
}

TEST_F(CvarTest, ABurstOfInfoChangesThatWouldOverrunTheLevelBufferIsCut)
{
    Cvar_RegisterVariable(&hostname_var);
    SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_store, MAX_DATAGRAM, false);
    sv.state = ss_active;
    const std::string name(63, 'n');
    std::string output = CaptureOutput([&] {
        for (int i = 0; i < 40; i++)
            Cvar_Set("hostname", name.c_str());
    });
    sv.state = ss_dead;
    // Code byte, "hostname" with its zero, and 63 characters with theirs: 74 bytes. Only whole
    // messages may be stored, so the size ends at the largest multiple of 74 that fits in
    // MAX_DATAGRAM.
    const int one = 1 + 9 + 64;
    EXPECT_EQ(sv.reliable_datagram.cursize, (MAX_DATAGRAM / one) * one);
    EXPECT_NE(output.find("Cvar_Set: no room to send hostname to the clients\n"),
              std::string::npos);
    // A message that finds no room is dropped, but the variable is still set.
    EXPECT_EQ(std::string(hostname_var.string), name);
    SZ_Init(&sv.reliable_datagram, nullptr, 0, false);
}

TEST_F(CvarTest, RefusedServerinfoValueStillSetsTheVariable)
{
    Cvar_RegisterVariable(&hostname_var);
    // The backslash separates keys and values in an info string, so such a value cannot be stored
    // there.
    std::string output = CaptureOutput([] { Cvar_Set("hostname", "back\\slash"); });
    EXPECT_NE(output, "");
    EXPECT_STREQ(hostname_var.string, "back\\slash");
    EXPECT_EQ(std::string(server_static.info).find("slash"), std::string::npos);
}

TEST_F(CvarTest, SetValueFormatsWithSixDecimals)
{
    Cvar_RegisterVariable(&timeout_var);
    Cvar_SetValue("timeout", 2.5f);
    EXPECT_STREQ(timeout_var.string, "2.500000");
    Cvar_SetValue("timeout", -3.0f);
    EXPECT_STREQ(timeout_var.string, "-3.000000");
    EXPECT_EQ(timeout_var.value, -3.0f);
}

TEST_F(CvarTest, SettingAVariableToItsOwnText)
{
    Cvar_RegisterVariable(&hostname_var);
    Cvar_Set("hostname", "same");
    // The new text is the variable's own current string, so the old one must stay readable until
    // its contents have been taken over.
    Cvar_Set("hostname", hostname_var.string);
    EXPECT_STREQ(hostname_var.string, "same");
}

TEST_F(CvarTest, RegistersAgainAfterAReset)
{
    Cvar_RegisterVariable(&timeout_var);
    Cvar_Set("timeout", "5");
    Test_StartCore();
    EXPECT_EQ(Cvar_Find("timeout"), nullptr);
    // The restart gives the variable back its default text, which lets the same object be
    // registered a second time.
    EXPECT_STREQ(timeout_var.string, "65");
    Cvar_RegisterVariable(&timeout_var);
    EXPECT_EQ(timeout_var.value, 65.0f);
}

TEST_F(CvarTest, WriteArchivedWritesOnlyArchivedVariables)
{
    Cvar_RegisterVariable(&saved);
    Cvar_RegisterVariable(&timeout_var);
    char text[128] = {};
    FILE *file = fmemopen(text, sizeof(text), "w");
    ASSERT_NE(file, nullptr);
    Cvar_WriteArchived(file);
    // The stream is buffered, so the text is sure to be in the array only after the close.
    fclose(file);
    EXPECT_STREQ(text, "saved \"yes\"\n");
}

} // namespace

namespace
{

bool followed;
cvar_t flagged = CVAR_FLAG("flagged", "1", 0, 0, &followed);

TEST_F(CvarTest, AFlagFollowsItsVariableUntilTheTableIsReset)
{
    EXPECT_FALSE(followed); // not registered: reads as 0
    Cvar_RegisterVariable(&flagged);
    EXPECT_TRUE(followed);
    Cvar_Set("flagged", "0");
    EXPECT_FALSE(followed);
    // Any value other than 0 sets the flag; 0.5 must not be cut to an integer first.
    Cvar_Set("flagged", "0.5");
    EXPECT_TRUE(followed);
    // A reset clears the flag as well, although the variable's default is "1".
    Cvar_Reset();
    EXPECT_FALSE(followed);
}

} // namespace
