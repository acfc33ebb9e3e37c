// The text log and the frag log: file naming, switching, what reaches them
// and when, and their closing on the fatal paths.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "clients/redirect.h"
#include "clients/server_static.h"
#include "common/file_system.h"
#include "console/frag_log.h"
#include "console/server_variables.h"
#include "console/text_log.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "support/server_process.h"
#include "sys/error.h"
#include "sys/print.h"

namespace
{

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one. Binary mode keeps the line ends byte for byte.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is in the file before the caller goes on.
void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own game directory and fresh frag buffers. The log commands run as they do
// on the console, and the files they leave are read back from that directory.
class LogFilesTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        SV_RegisterServerVariables();
        directory = MakeTempDirectory("korvath-logs");
        // Both logs are created under this path, so a test makes them fail by pointing it at a
        // directory that does not exist.
        std::snprintf(com_game_path, sizeof(com_game_path), "%s", directory.c_str());
        for (int i = 0; i < 2; i++)
            SZ_Init(&server_static.log[i], server_static.log_buffers[i], FRAG_LOG_BUFFER_SIZE,
                    true);
        // With the sequence at 1, frag lines collect in log[1], the buffer that the numbering test
        // reads back.
        server_static.log_sequence = 1;
    }
    // A test may end with a log still open. Closing it here keeps the next test's output out of
    // this test's file.
    void TearDown() override { SV_CloseLogFiles(); }

    std::string directory;
};

// The command is a toggle: the first call empties and opens the file, the second closes it.
TEST_F(LogFilesTest, LogfileEmptiesTheFileKeepsEachLineAndSwitchesOff)
{
    const std::string path = directory + "/kserver.log";
    WriteFile(path, "old contents\n");
    EXPECT_EQ(CaptureOutput([] { SV_Logfile_f(); }), "Logging text to " + path + ".\n");
    EXPECT_EQ(ReadFile(path), ""); // the notice precedes the file

    CaptureOutput([] { Con_Print("first line\n"); });
    // Each finished line is on disk while the log is still open.
    EXPECT_EQ(ReadFile(path), "first line\n");

    // The notice is printed while the file is still open, so it becomes the last line of the log.
    // "after" comes once it is closed and is missing from the file.
    EXPECT_EQ(CaptureOutput([] { SV_Logfile_f(); }), "File logging off.\n");
    EXPECT_FALSE(Con_TextLogOpen());
    CaptureOutput([] { Con_Print("after\n"); });
    EXPECT_EQ(ReadFile(path), "first line\nFile logging off.\n");
}

TEST_F(LogFilesTest, RedirectedOutputStaysOutOfTheTextLog)
{
    CaptureOutput([] { SV_Logfile_f(); });
    SV_RedirectBegin(REDIRECT_PACKET);
    EXPECT_EQ(CaptureOutput([] { Con_Print("for the requester\n"); }), "");
    // Setting the mode by hand skips SV_RedirectEnd, which would send the collected text.
    redirect_mode = REDIRECT_NONE; // dropped unsent: only the log is looked at
    CaptureOutput([] { Con_Print("for the console\n"); });
    EXPECT_EQ(ReadFile(directory + "/kserver.log"), "for the console\n");
}

TEST_F(LogFilesTest, LogsThatCannotBeCreatedSayFailed)
{
    // Nothing creates this directory, so neither log can be made in it. The text log has already
    // announced its path by the time the open fails, so both lines are expected.
    std::snprintf(com_game_path, sizeof(com_game_path), "%s/missing", directory.c_str());
    EXPECT_EQ(CaptureOutput([] { SV_Logfile_f(); }),
              "Logging text to " + directory + "/missing/kserver.log.\nfailed.\n");
    EXPECT_FALSE(Con_TextLogOpen());
    EXPECT_EQ(CaptureOutput([] { SV_Fraglogfile_f(); }), "Can't open any logfiles.\n");
    EXPECT_EQ(frag_log_file, nullptr);
}

TEST_F(LogFilesTest, ReopeningAppendsToTheSameNames)
{
    const std::string text = directory + "/kserver.log", frags = directory + "/frag_0.log";
    // With no log open the command still prints its plain notice, but it must not turn a log on.
    EXPECT_EQ(CaptureOutput([] { SV_ReopenLogFiles(); }), "Log files reopened.\n");
    EXPECT_FALSE(Con_TextLogOpen()); // logs that were off stay off
    EXPECT_EQ(frag_log_file, nullptr);

    CaptureOutput([] {
        SV_Logfile_f();
        SV_Fraglogfile_f();
        Con_Print("kept\n");
    });
    // This line goes to the first frag file. The rename below moves that file with its contents,
    // so the line is later found under the ".1" name.
    SV_LogFragLine("alice", "bob");
    // Rotated by copying and emptying: what is written later is appended.
    std::rename(frags.c_str(), (frags + ".1").c_str());
    // This also wipes "kept" from the text log. Reopening must continue after the new contents and
    // not empty them, or "copied away" would be lost as well.
    WriteFile(text, "copied away\n");
    CaptureOutput([] { SV_ReopenLogFiles(); });
    CaptureOutput([] { Con_Print("later\n"); });
    SV_LogFragLine("carol", "dave");
    // The reopen notice is in the file, so it is printed only after the text log is open again.
    EXPECT_EQ(ReadFile(text), "copied away\nLog files reopened.\nlater\n");
    EXPECT_EQ(ReadFile(frags + ".1"), "\\alice\\bob\\\n");
    EXPECT_EQ(ReadFile(frags), "\\carol\\dave\\\n");
}

TEST_F(LogFilesTest, ALogThatCannotBeReopenedIsNamedAndSwitchedOff)
{
    std::snprintf(com_game_path, sizeof(com_game_path), "%s/sub", directory.c_str());
    std::filesystem::create_directory(com_game_path);
    CaptureOutput([] {
        SV_Logfile_f();
        SV_Fraglogfile_f();
    });
    // Deleting the directory leaves the open handles working, but opening either name again fails.
    // Both paths are then expected in one notice, separated by a comma.
    std::filesystem::remove_all(directory + "/sub");
    EXPECT_EQ(CaptureOutput([] { SV_ReopenLogFiles(); }), "Log files reopened; could not reopen " +
                                                              directory + "/sub/kserver.log, " +
                                                              directory + "/sub/frag_0.log.\n");
    EXPECT_FALSE(Con_TextLogOpen());
    EXPECT_EQ(frag_log_file, nullptr);
}

TEST_F(LogFilesTest, FragLogTakesTheFirstFreeNumberAndGetsEveryLineAtOnce)
{
    // Numbers 0 and 1 are taken, so the search must stop at 2 and leave the older files as they
    // were.
    WriteFile(directory + "/frag_0.log", "zero\n");
    WriteFile(directory + "/frag_1.log", "one\n");
    const std::string path = directory + "/frag_2.log";
    EXPECT_EQ(CaptureOutput([] { SV_Fraglogfile_f(); }), "Logging frags to " + path + ".\n");

    // One call feeds two places: the file, which is read here without closing it, and the buffer
    // in memory.
    SV_LogFragLine("alice", "bob");
    EXPECT_EQ(ReadFile(path), "\\alice\\bob\\\n");
    const msgbuf_t &filling = server_static.log[1];
    // Read as a C string, so the buffer must hold a zero byte right after the line.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(filling.data)), "\\alice\\bob\\\n");
    EXPECT_EQ(ReadFile(directory + "/frag_0.log"), "zero\n");

    EXPECT_EQ(CaptureOutput([] { SV_Fraglogfile_f(); }), "Frag file logging off.\n");
    SV_LogFragLine("carol", "dave");
    EXPECT_EQ(ReadFile(path), "\\alice\\bob\\\n");
}

// Any entry takes its number: a link planted in the game directory, even
// one that points nowhere, is never written through.
TEST_F(LogFilesTest, FragLogSkipsANumberTakenByALinkAndNeverFollowsIt)
{
    // The target does not exist, so the link dangles. An open that followed it would create the
    // target, which the exists check below would notice.
    const std::string target = directory + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), (directory + "/frag_0.log").c_str()), 0);
    ASSERT_EQ(mkdir((directory + "/frag_1.log").c_str(), 0755), 0);
    EXPECT_EQ(CaptureOutput([] { SV_Fraglogfile_f(); }),
              "Logging frags to " + directory + "/frag_2.log.\n");
    SV_LogFragLine("alice", "bob");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(ReadFile(directory + "/frag_2.log"), "\\alice\\bob\\\n");
}

TEST_F(LogFilesTest, FatalErrorsCloseBothLogsWithTheReasonInTheTextLog)
{
    // The text log is opened first, so the notice of the frag log is the first line in it. The
    // other order would leave that line out.
    CaptureOutput([] {
        SV_Logfile_f();
        SV_Fraglogfile_f();
    });
    EXPECT_SYS_ERROR(
        {
            Con_Print("before the fault\n");
            SV_LogFragLine("alice", "bob");
            Sys_Error("broken %s", "invariant");
        },
        "broken invariant");
    // The reason is written before the log is closed, so it is the last line of the file.
    EXPECT_EQ(ReadFile(directory + "/kserver.log"), "Logging frags to " + directory +
                                                        "/frag_0.log.\nbefore the fault\n"
                                                        "ERROR: broken invariant\n");
    EXPECT_EQ(ReadFile(directory + "/frag_0.log"), "\\alice\\bob\\\n");
}

TEST_F(LogFilesTest, AKilledServerLosesOnlyTheUnfinishedLine)
{
    CaptureOutput([] { SV_Logfile_f(); });
    // The block runs in a child process, and SIGKILL cannot be caught, so no closing step gets a
    // chance to run. "complete line" survives because it was written at its line end; "unfinished
    // " was still held in memory.
    EXPECT_EXIT(
        {
            Con_Print("complete line\n");
            Con_Print("unfinished ");
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(ReadFile(directory + "/kserver.log"), "complete line\n");
}

TEST_F(LogFilesTest, ServerErrorsCloseTheLogsToo)
{
    CaptureOutput([] { SV_Logfile_f(); });
    // The message appears twice on the output, from SV_Error and then from Sys_Error, but only the
    // first copy is in the log.
    EXPECT_FATAL_OUTPUT(SV_Error("no level"), "SV_Error: no level\nERROR: SV_Error: no level\n\n");
    // The shutdown closed the log before the last line of Sys_Error.
    EXPECT_EQ(ReadFile(directory + "/kserver.log"), "SV_Error: no level\n");
}

} // namespace
