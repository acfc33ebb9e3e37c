/*
 * Checks how Cmd_Tokenize cuts a line into arguments and how Cmd_Argc, Cmd_Argv, Cmd_Args and
 * Cmd_CheckParm read the result. They share the state left by the latest Cmd_Tokenize call, so
 * each check has to follow the call it belongs to.
 */
#include <cstring>
#include <string>
#include <vector>

#include "console/command_table.h"
#include "console_helpers.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

class TokenizerTest : public CoreTest
{
};

std::vector<std::string> Tokens(const char *text)
{
    Cmd_Tokenize(text);
    std::vector<std::string> args;
    for (int i = 0; i < Cmd_Argc(); i++)
        args.push_back(Cmd_Argv(i));
    return args;
}

TEST_F(TokenizerTest, SplitsIntoArguments)
{
    struct Case {
        const char *text;
        Words args;
    };
    // Only the first line is read, so text after a leading newline gives no arguments. The literal
    // with "\xc8" is split because a following "b" or "c" would count as a hex digit.
    const Case cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"say hello", {"say", "hello"}},
        {"set \"a b\" c", {"set", "a b", "c"}},
        {"set \"\" c", {"set", "", "c"}},
        {"echo a // the rest is a comment", {"echo", "a"}},
        {"// only a comment", {}},
        {"first line\nsecond line", {"first", "line"}},
        {"\nafter a newline", {}},
        {"a\xc8"
         "b\x01"
         "c",
         {"a", "b", "c"}}, // high bytes and control characters separate
        {"open \"unterminated text", {"open", "unterminated text"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Tokens(c.text), c.args) << c.text;
}

TEST_F(TokenizerTest, KeepsTheFirst80Arguments)
{
    std::string line;
    // Words w0 to w84; the last five are dropped, so index 79 is the final one kept.
    for (int i = 0; i < 85; i++)
        line += "w" + std::to_string(i) + " ";
    Cmd_Tokenize(line.c_str());
    EXPECT_EQ(Cmd_Argc(), MAX_ARGS);
    EXPECT_STREQ(Cmd_Argv(79), "w79");
    EXPECT_STREQ(Cmd_Argv(80), "");
}

TEST_F(TokenizerTest, ArgvPastTheEndIsEmpty)
{
    Cmd_Tokenize("a b c");
    EXPECT_STREQ(Cmd_Argv(5), "");
    // Three arguments have the indices 0 to 2, so 3 is the first one past the end.
    EXPECT_STREQ(Cmd_Argv(3), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");
}

TEST_F(TokenizerTest, ArgsIsTheRawRestOfTheLine)
{
    Cmd_Tokenize("say   hello  world ");
    // Blanks after the command name are skipped, but inner and trailing blanks and quotes stay as
    // typed.
    EXPECT_STREQ(Cmd_Args(), "hello  world ");
    Cmd_Tokenize("say \"quoted  text\" x");
    EXPECT_STREQ(Cmd_Args(), "\"quoted  text\" x");
    Cmd_Tokenize("alone   ");
    EXPECT_STREQ(Cmd_Args(), "");
    Cmd_Tokenize("");
    EXPECT_STREQ(Cmd_Args(), "");
}

TEST_F(TokenizerTest, ArgumentsOutliveTheTokenizedText)
{
    char text[32];
    snprintf(text, sizeof(text), "say hello there");
    Cmd_Tokenize(text);
    // Overwrites the source, so a pointer kept into it would now read x's.
    memset(text, 'x', sizeof(text) - 1);
    EXPECT_STREQ(Cmd_Argv(1), "hello");
    EXPECT_STREQ(Cmd_Args(), "hello there");
}

TEST_F(TokenizerTest, CheckParmFindsArgumentsWithoutRegardToCase)
{
    Cmd_Tokenize("cmd alpha BETA alpha");
    EXPECT_EQ(Cmd_CheckParm("beta"), 2);
    // The first match counts, 1 and not 3. Since 0 means not found, index 0 is never searched.
    EXPECT_EQ(Cmd_CheckParm("ALPHA"), 1);
    EXPECT_EQ(Cmd_CheckParm("cmd"), 0); // the command name is not an argument
    EXPECT_EQ(Cmd_CheckParm("gamma"), 0);
}

TEST_F(TokenizerTest, CheckParmOfNullIsFatal)
{
    EXPECT_SYS_ERROR(Cmd_CheckParm(nullptr), "Cmd_CheckParm: NULL");
}

} // namespace
