/*
 * Checks how a typed line finds its target (command, then alias, then variable) and what may be
 * entered in the command table. Lines go through RunText, and the "rec" command of RecordedCalls
 * shows which arguments a handler saw. An unknown name prints nothing by default, so tests turn on
 * cl_warncmd where silence would prove nothing.
 */
#include <string>

#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "console_helpers.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "sys/parameters.h"

namespace
{

cvar_t shared_name = CVAR("shared", "original", 0, 0);
cvar_t empty_var = CVAR("emptyvar", "", 0, 0);
cvar_t filled_var = CVAR("filledvar", "1", 0, 0);
cvar_t test_hostname = CVAR("hostname", "unnamed", 0, 0);
cvar_t test_developer = CVAR("developer", "0", 0, 0);

class CommandTableTest : public CoreTest
{
};

TEST_F(CommandTableTest, DispatchPrefersCommandThenAliasThenVariable)
{
    RecordedCalls::Install();
    Cvar_RegisterVariable(&shared_name);
    // The alias is accepted although a command has the same name; it is just never reached.
    RunText("alias rec \"echo alias rec\"\nalias shared \"echo alias shared\"\n");

    EXPECT_EQ(RunText("rec 1\n"), "");
    ASSERT_EQ(RecordedCalls::Calls().size(), 1u);
    EXPECT_EQ(RecordedCalls::Calls()[0], (Words{"rec", "1"}));

    // The alias runs its own text only, so the "2" is neither printed nor stored in the variable.
    EXPECT_EQ(RunText("shared 2\n"), "alias shared \n");
    EXPECT_STREQ(shared_name.string, "original");
}

TEST_F(CommandTableTest, VariableIsReachedWhenNoCommandOrAliasMatches)
{
    Cvar_RegisterVariable(&shared_name);
    EXPECT_EQ(RunText("shared\n"), "\"shared\" is \"original\"\n");
}

TEST_F(CommandTableTest, CommandDispatchIgnoresCaseButVariablesDoNot)
{
    RecordedCalls::Install();
    Cvar_RegisterVariable(&test_hostname);
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("REC;Rec\n"), "");
    EXPECT_EQ(RecordedCalls::Calls().size(), 2u);
    // Variables are looked up by exact spelling, so the line falls through to the unknown-command
    // report.
    EXPECT_EQ(RunText("Hostname x\n"), "Unknown command \"Hostname\"\n");
    EXPECT_STREQ(test_hostname.string, "unnamed");
}

TEST_F(CommandTableTest, UnknownCommandsAreReportedOnlyWithAWarningSwitch)
{
    EXPECT_EQ(RunText("nosuch\n"), "");
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("nosuch\n"), "Unknown command \"nosuch\"\n");
    // Switched off again to show that the developer variable is enough by itself.
    cl_warncmd.value = 0;
    Cvar_RegisterVariable(&test_developer);
    Cvar_Set("developer", "1");
    EXPECT_EQ(RunText("nosuch\n"), "Unknown command \"nosuch\"\n");
}

TEST_F(CommandTableTest, WarningSwitchCannotBeReachedFromTheConsole)
{
    // The switch is a variable that is not in the table, so tests write its value directly and a
    // console line cannot change it.
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("cl_warncmd 0\n"), "Unknown command \"cl_warncmd\"\n");
    EXPECT_EQ(cl_warncmd.value, 1.0f);
}

TEST_F(CommandTableTest, AddCommandRefusesDuplicatesAndNamedVariables)
{
    EXPECT_EQ(CaptureOutput([] { Cmd_AddCommand("echo", nullptr); }),
              "Cmd_AddCommand: echo already defined\n");
    // Entering compares exactly, so another spelling is a new command.
    EXPECT_FALSE(Cmd_Exists("ECHO"));
    EXPECT_EQ(CaptureOutput([] { Cmd_AddCommand("ECHO", nullptr); }), "");
    EXPECT_TRUE(Cmd_Exists("ECHO"));

    Cvar_RegisterVariable(&filled_var);
    Cvar_RegisterVariable(&empty_var);
    // The refusal goes by the variable's text: filledvar holds "1" and blocks the name, while
    // emptyvar is registered too and does not.
    EXPECT_EQ(CaptureOutput([] { Cmd_AddCommand("filledvar", nullptr); }),
              "Cmd_AddCommand: filledvar already defined as a var\n");
    EXPECT_FALSE(Cmd_Exists("filledvar"));
    EXPECT_EQ(CaptureOutput([] { Cmd_AddCommand("emptyvar", nullptr); }), "");
    EXPECT_TRUE(Cmd_Exists("emptyvar"));
}

TEST_F(CommandTableTest, CommandWithoutHandlerDoesNothing)
{
    Cmd_AddCommand("quiet", nullptr);
    // With warnings on, an empty output means the command was found and not merely ignored as
    // unknown.
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("quiet now\n"), "");
}

TEST_F(CommandTableTest, BuiltinsAreEntered)
{
    for (const char *name : {"stuffcmds", "exec", "echo", "alias", "wait"})
        EXPECT_TRUE(Cmd_Exists(name)) << name;
    // Cmd_Exists compares exactly, unlike dispatch, which would run echo for "Echo".
    EXPECT_FALSE(Cmd_Exists("Echo"));
}

TEST_F(CommandTableTest, AddCommandAfterStartUpIsFatal)
{
    host_initialized = true;
    EXPECT_SYS_ERROR(Cmd_AddCommand("late", nullptr), "Cmd_AddCommand after host_initialized");
    // The flag is global, and while it is set a further Cmd_AddCommand is fatal.
    host_initialized = false;
}

TEST_F(CommandTableTest, ResetEmptiesCommandsAliasesAndTokenizer)
{
    RecordedCalls::Install();
    RunText("alias mine \"echo mine\"\n");
    // Leaves three arguments behind, so the count of 0 below can only come from the restart.
    Cmd_Tokenize("a b c");
    Test_StartCore();
    EXPECT_FALSE(Cmd_Exists("rec"));
    EXPECT_EQ(Cmd_Argc(), 0);
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("mine\n"), "Unknown command \"mine\"\n");
}

} // namespace
