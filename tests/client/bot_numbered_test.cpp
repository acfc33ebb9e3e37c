// The bots' check of the numbered lines the server's console says: what
// counts as one, and the missing, repeated and out-of-order numbers.
#include <gtest/gtest.h>

#include "bot_brain.h"

namespace
{

cl_printed_t Chat(const std::string &text)
{
    return cl_printed_t{false, 3, text};
}

TEST(BotNumbered, OnlyTheConsoleSayEndingInANumberCounts)
{
    bot_numbered_t numbered;
    EXPECT_TRUE(BOT_NoteNumbered(&numbered, Chat("console: tick #12\n")));
    EXPECT_FALSE(BOT_NoteNumbered(&numbered, Chat("bot1: tick #13\n")));    // a player's chat
    EXPECT_FALSE(BOT_NoteNumbered(&numbered, Chat("console: tick 13\n")));  // no mark
    EXPECT_FALSE(BOT_NoteNumbered(&numbered, Chat("console: #13 tick\n"))); // not at the end
    EXPECT_FALSE(BOT_NoteNumbered(&numbered, cl_printed_t{true, 0, "console: tick #13\n"}));
    EXPECT_EQ(numbered.checked, 1);
    EXPECT_EQ(numbered.highest, 12);
}

TEST(BotNumbered, GapsRepeatsAndLateNumbersAreCountedPerConnection)
{
    bot_numbered_t first, total;
    for (int n : {5, 6, 8, 8, 7, 10})
        BOT_NoteNumbered(&first, Chat("console: line #" + std::to_string(n) + "\n"));
    EXPECT_EQ(first.repeated, 1);
    EXPECT_EQ(first.out_of_order, 1); // 7 after 8
    BOT_CloseNumbered(&first, &total);
    EXPECT_EQ(total.checked, 6);
    EXPECT_EQ(total.missing, 1); // 9; 7 came late but came
    EXPECT_EQ(total.repeated, 1);
    EXPECT_EQ(total.out_of_order, 1);
    EXPECT_TRUE(first.seen.empty());

    // A second connection starts over: what passed while away is not missing.
    for (int n : {20, 21})
        BOT_NoteNumbered(&first, Chat("console: line #" + std::to_string(n) + "\n"));
    BOT_CloseNumbered(&first, &total);
    EXPECT_EQ(total.checked, 8);
    EXPECT_EQ(total.missing, 1);
}

} // namespace
