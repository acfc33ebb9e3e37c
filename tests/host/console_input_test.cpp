// The operator's console read from a pipe: line ends, editing, the 256-character line.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "console_pipe.h"
#include "sys/sys.h"

namespace
{

// These tests type bytes into a pipe that stands in for standard input and look at the lines
// Sys_ReadConsoleLine makes of them. SetUp opens the pipe and restarts console input, so no
// partial line passes from one test to the next. Lines drains what is complete, and TearDown gives
// the real input back.
class ConsoleInputTest : public ::testing::Test
{
  protected:
    void SetUp() override { console_.Open(); }
    void TearDown() override { console_.Close(); }
    void Type(const std::string &keys) { console_.Type(keys); }
    void EndInput() { console_.EndInput(); }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        // Only null ends the loop; an empty line is a valid pointer and is kept.
        while (const char *line = Sys_ReadConsoleLine())
            lines.push_back(line);
        return lines;
    }
    ConsolePipe console_;
};

TEST_F(ConsoleInputTest, LineFeedCarriageReturnAndPairEachEndOneLine)
{
    // After "echo c" the pair ends one line and the extra line feed makes the empty one. The final
    // carriage return ends "echo d" without waiting for a line feed.
    Type("echo a\necho b\r\necho c\r\n\necho d\r");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"echo a", "echo b", "echo c", "", "echo d"}));
}

TEST_F(ConsoleInputTest, NothingPendingGivesNullAndAPartialLineWaits)
{
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
    Type("ec");
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
    Type("ho\n");
    EXPECT_EQ(Lines(), std::vector<std::string>{"echo"});
}

TEST_F(ConsoleInputTest, BackspaceDropsTheLastCharacterAndNothingOnAnEmptyLine)
{
    // The first backspace meets an empty line and does nothing; the second removes the b, leaving
    // "ac".
    Type("\bab\bc\n");
    EXPECT_EQ(Lines(), std::vector<std::string>{"ac"});
}

TEST_F(ConsoleInputTest, ALineOf300KeepsOnlyWhatFollowsThe256th)
{
    std::string keys(256, 'x');
    keys += std::string(44, 'y') + "\n";
    Type(keys);
    EXPECT_EQ(Lines(), std::vector<std::string>{std::string(44, 'y')});
}

TEST_F(ConsoleInputTest, EndOfInputStopsReadingOnly)
{
    Type("quit\n");
    EndInput();
    // A line typed before the end is still delivered; after it, each read gives null.
    EXPECT_EQ(Lines(), std::vector<std::string>{"quit"});
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
}

// The main loop's wait watches the console only while a read could find something:
// a closed or ended input would wake it at once, every time.
TEST_F(ConsoleInputTest, TheWaitWatchesTheConsoleUntilItsInputEnds)
{
    EXPECT_EQ(Sys_ConsoleInputDescriptor(), 0);
    Type("status\n");
    EXPECT_EQ(Lines(), std::vector<std::string>{"status"});
    EXPECT_EQ(Sys_ConsoleInputDescriptor(), 0);
    EndInput();
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
    EXPECT_EQ(Sys_ConsoleInputDescriptor(), -1);

    // With descriptor 0 closed, console input starts with nothing to read. TearDown still works,
    // since it duplicates the saved input onto 0.
    close(0);
    Sys_Reset();
    Sys_InitConsoleInput();
    EXPECT_EQ(Sys_ConsoleInputDescriptor(), -1);
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
}

} // namespace
