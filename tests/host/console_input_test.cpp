// The operator's console read from a pipe: line ends, editing, the 256-character line.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/sys.h"

namespace {

class ConsoleInputTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(pipe_), 0);
        saved_stdin_ = dup(0);
        dup2(pipe_[0], 0);
        Sys_Reset();
        Sys_InitConsoleInput();
    }
    void TearDown() override
    {
        Sys_RestoreConsole();
        dup2(saved_stdin_, 0);
        close(saved_stdin_);
        close(pipe_[0]);
        if (pipe_[1] >= 0) close(pipe_[1]);
    }
    void Type(const std::string &keys) { ASSERT_EQ(write(pipe_[1], keys.data(), keys.size()), ssize_t(keys.size())); }
    void EndInput()
    {
        close(pipe_[1]);
        pipe_[1] = -1;
    }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        while (const char *line = Sys_ReadConsoleLine()) lines.push_back(line);
        return lines;
    }
    int pipe_[2] = {-1, -1};
    int saved_stdin_ = -1;
};

TEST_F(ConsoleInputTest, LineFeedCarriageReturnAndPairEachEndOneLine)
{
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
    EXPECT_EQ(Lines(), std::vector<std::string>{"quit"});
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
    EXPECT_EQ(Sys_ReadConsoleLine(), nullptr);
}

} // namespace
