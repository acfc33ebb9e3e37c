/*
 * Exercises the process argument table: COM_InitArgs fills com_argv and com_argc, COM_CheckParm
 * searches them and COM_AddParm appends. The table is global, so each test refills it before
 * checking anything. An entry holding a single space stands just past the last argument, at
 * com_argv[com_argc].
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/args.h"
#include "support/core_fixture.h"

namespace
{

void InitArgs(std::vector<const char *> args)
{
    // args dies when this returns, yet the tests search the table afterwards, so only the strings
    // have to outlive the call.
    COM_InitArgs(int(args.size()), args.data());
}

TEST(Args, CheckParmFindsExactNameFromIndexOne)
{
    InitArgs({"-port", "korvath-server", "-port", "27600", "-PORT", nullptr, "-ip"});
    EXPECT_EQ(com_argc, 7);
    EXPECT_EQ(COM_CheckParm("-port"), 2); // index 0 is never matched
    EXPECT_EQ(COM_CheckParm("-ip"), 6);   // null entries are skipped
    EXPECT_EQ(COM_CheckParm("-Port"), 0);
    EXPECT_EQ(COM_CheckParm("-heapsize"), 0);
    EXPECT_STREQ(com_argv[com_argc], " ");
}

TEST(Args, SafeAddsTheSixSafeModeSwitches)
{
    // The four arguments take indexes 0 to 3, so the added switches take 4 to 9 and -nomouse is
    // the last.
    InitArgs({"korvath-server", "-safe", "+map", "e1m1"});
    EXPECT_EQ(com_argc, 4 + 6);
    EXPECT_EQ(COM_CheckParm("-nosound"), 6);
    EXPECT_EQ(COM_CheckParm("-nomouse"), 9);
    EXPECT_STREQ(com_argv[com_argc], " ");
}

TEST(Args, AtMostFiftyProcessArgumentsAreKept)
{
    std::vector<std::string> words;
    for (int i = 0; i < 60; i++)
        words.push_back("a" + std::to_string(i));
    // Pointers are taken only once words is complete: growing it could move the strings and leave
    // earlier pointers dangling.
    std::vector<const char *> args;
    for (const std::string &w : words)
        args.push_back(w.c_str());
    args[55] = "-safe"; // beyond the first 50: not seen
    InitArgs(args);
    EXPECT_EQ(com_argc, MAX_NUM_ARGVS);
    EXPECT_EQ(COM_CheckParm("a49"), 49);
    EXPECT_EQ(COM_CheckParm("a50"), 0);
    EXPECT_EQ(COM_CheckParm("-nojoy"), 0);
}

TEST(Args, AddParmAppendsAndRefusesBeyondTheTable)
{
    InitArgs({"korvath-server"});
    COM_AddParm("-cheats");
    EXPECT_EQ(com_argc, 2);
    EXPECT_EQ(COM_CheckParm("-cheats"), 1);
    EXPECT_STREQ(com_argv[2], " ");

    // 50 arguments plus the six switches make 56 entries, which leaves one slot for the closing
    // space.
    std::vector<const char *> args(MAX_NUM_ARGVS, "x");
    args[1] = "-safe";
    InitArgs(args);
    ASSERT_EQ(com_argc, ARGV_TABLE_SIZE - 1);
    std::string out = CaptureOutput([] { COM_AddParm("-extra"); });
    EXPECT_EQ(out, "COM_AddParm: argument table full, \"-extra\" not added\n");
    EXPECT_EQ(com_argc, ARGV_TABLE_SIZE - 1);
    EXPECT_STREQ(com_argv[ARGV_TABLE_SIZE - 1], " ");
    EXPECT_EQ(COM_CheckParm("-extra"), 0);
}

} // namespace
