/*
 * Checks console aliases from the outside, by running command text and comparing what it prints.
 * Definitions are read back through the alias command's own listing, which shows the newest first.
 * Where a name might be unknown, cl_warncmd is set to 1 so that the console says so.
 */
#include <string>

#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console_helpers.h"
#include "support/core_fixture.h"

namespace
{

class AliasTest : public CoreTest
{
};

TEST_F(AliasTest, AliasRunsItsCommandsInAnyCase)
{
    // The quotes keep the semicolon inside the body; without them it would end the alias command.
    RunText("alias x \"echo 1; echo 2\"\n");
    EXPECT_EQ(RunText("x\n"), "1 \n2 \n");
    EXPECT_EQ(RunText("X\n"), "1 \n2 \n");
}

// x and X are two separate entries, but running either name ignores case and takes the first
// match, which is the newest.
TEST_F(AliasTest, DefinitionComparesExactlyAndDispatchTakesTheNewest)
{
    RunText("alias x \"echo 1\"\n");
    RunText("alias X \"echo 3\"\n");
    EXPECT_EQ(RunText("alias\n"), "Current alias commands:\nX : echo 3\n\nx : echo 1\n\n");
    EXPECT_EQ(RunText("x\n"), "3 \n");
    EXPECT_EQ(RunText("X\n"), "3 \n");
}

TEST_F(AliasTest, RedefiningReplacesTheValue)
{
    RunText("alias a echo first\n");
    // An unquoted body is put together again from its words with single spaces, so the double
    // space is lost.
    RunText("alias a echo second  word\n");
    EXPECT_EQ(RunText("alias\n"), "Current alias commands:\na : echo second word\n\n");
    EXPECT_EQ(RunText("a\n"), "second word \n");
}

TEST_F(AliasTest, BodyRunsBeforeTextQueuedAfterIt)
{
    RunText("alias x \"echo 1; echo 2\"\n");
    EXPECT_EQ(RunText("x\necho after\n"), "1 \n2 \nafter \n");
}

TEST_F(AliasTest, NameOnlyGivesAnEmptyBody)
{
    RunText("alias nothing\n");
    EXPECT_EQ(RunText("alias\n"), "Current alias commands:\nnothing : \n\n");
    // With the warning on, empty output shows that the name was found and not merely ignored.
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("nothing\n"), "");
}

TEST_F(AliasTest, NamesOfUpTo31Characters)
{
    std::string name31(31, 'n');
    std::string name32(32, 'n');
    EXPECT_EQ(RunText("alias " + name31 + " echo ok\n"), "");
    EXPECT_EQ(RunText(name31 + "\n"), "ok \n");
    // A 32-character name is refused, not cut to 31, so no shortened alias appears.
    EXPECT_EQ(RunText("alias " + name32 + " echo no\n"), "Alias name is too long\n");
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText(name32 + "\n"), "Unknown command \"" + name32 + "\"\n");
}

TEST_F(AliasTest, ValuePastTheBufferIsRefusedAndTheAliasKept)
{
    // The value is "<600 a> <n b>\n": 602 + n characters.
    auto define = [](size_t n) {
        std::string line = "alias long " + std::string(600, 'a') + " " + std::string(n, 'b');
        return CaptureOutput([&] { Cmd_ExecuteLine(line.c_str()); });
    };
    EXPECT_EQ(define(421), ""); // 1023 characters with the newline
    std::string listed = RunText("alias\n");
    EXPECT_EQ(listed.size(), std::string("Current alias commands:\nlong : \n").size() + 1023);

    // One more character makes 1024 with the newline, which is refused, and the listing must still
    // show the old value.
    EXPECT_EQ(define(422), "Alias value is too long\n");
    EXPECT_EQ(RunText("alias\n"), listed);

    // A refused value for a new name must not leave an empty alias behind.
    std::string fresh = "alias fresh " + std::string(1023, 'c');
    EXPECT_EQ(CaptureOutput([&] { Cmd_ExecuteLine(fresh.c_str()); }), "Alias value is too long\n");
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("fresh\n"), "Unknown command \"fresh\"\n");
}

} // namespace
