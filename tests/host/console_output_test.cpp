// The console print path: developer prints and the length of one print.
#include <gtest/gtest.h>
#include <string>

#include "console/cvar.h"
#include "console/server_variables.h"
#include "support/core_fixture.h"
#include "sys/print.h"

namespace
{

// These tests capture what the console print functions write and check when a print appears, how
// long it may be and which bytes are changed. SetUp registers the server variables after the core
// set-up, because the tests switch printing through them.
class ConsoleOutputTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        SV_RegisterServerVariables();
    }
};

TEST_F(ConsoleOutputTest, DeveloperPrintsOnlyWhileDeveloperIsSet)
{
    EXPECT_EQ(CaptureOutput([] { Con_DevPrint("sending log %i to %s\n", 1, "here"); }), "");
    Cvar_Set("developer", "1");
    EXPECT_EQ(CaptureOutput([] { Con_DevPrint("sending log %i to %s\n", 1, "here"); }),
              "sending log 1 to here\n");
}

TEST_F(ConsoleOutputTest, OnePrintIsCutAt4095Characters)
{
    // 5000 characters go in and 4095 come out; both print functions must cut at the same length.
    std::string long_text(5000, 'x');
    std::string printed = CaptureOutput([&] { Con_Print("%s", long_text.c_str()); });
    EXPECT_EQ(printed, std::string(4095, 'x'));
    Cvar_Set("developer", "1");
    printed = CaptureOutput([&] { Con_DevPrint("%s", long_text.c_str()); });
    EXPECT_EQ(printed, std::string(4095, 'x'));
}

TEST_F(ConsoleOutputTest, NoStdoutSilencesTheConsole)
{
    // This variable is registered here so that Cvar_Set can find it.
    Cvar_RegisterVariable(&sys_nostdout);
    Cvar_Set("sys_nostdout", "1");
    EXPECT_EQ(CaptureOutput([] { Con_Print("hidden\n"); }), "");
    Cvar_Set("sys_nostdout", "0");
    EXPECT_EQ(CaptureOutput([] { Con_Print("shown\n"); }), "shown\n");
}

TEST_F(ConsoleOutputTest, ControlBytesReachTheTerminalOnlyAsEscapes)
{
    // Escape and carriage return become the visible text \x1B and \x0D, while line feeds pass
    // unchanged.
    EXPECT_EQ(CaptureOutput([] { Con_Print("bad from %s:\n%s\n", "1.2.3.4", "\x1b[2J\rRcon"); }),
              "bad from 1.2.3.4:\n\\x1B[2J\\x0DRcon\n");
}

} // namespace
