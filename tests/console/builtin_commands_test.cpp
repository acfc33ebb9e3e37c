/*
 * Runs the built-in commands echo, stuffcmds, wait and exec and compares what they print or leave
 * queued. RunText sends text through the command buffer and returns the output, while a direct
 * Cmd_ExecuteLine leaves the queue or the wait flag to be inspected. ExecTest adds a temporary
 * directory to the search path, so that exec finds the scripts a test writes there.
 */
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/file_system.h"
#include "common/hunk.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console_helpers.h"
#include "support/core_fixture.h"

namespace
{

class BuiltinCommandsTest : public CoreTest
{
};

TEST_F(BuiltinCommandsTest, EchoPrintsEachArgumentWithABlank)
{
    EXPECT_EQ(RunText("echo  a   \"b c\"\n"), "a b c \n");
    EXPECT_EQ(RunText("echo\n"), "\n");
}

TEST_F(BuiltinCommandsTest, StuffCmdsQueuesThePlusCommands)
{
    struct Case {
        std::vector<const char *> argv;
        const char *queued;
    };
    // Each "+" starts a command that runs up to the next "+" or "-", and Cbuf_InsertText adds the
    // last newline. So "+a -x +b c" gives "a ", whose blank stood before "-x", then "b c", then an
    // empty line.
    const std::vector<Case> cases = {
        {{"korvath", "+map", "start", "-port", "27501"}, "map start \n\n"},
        {{"korvath", "-port", "27501"}, ""},
        {{"korvath", "+a", "-x", "+b", "c"}, "a \nb c\n\n"},
        {{"korvath", "+exec", "my-file.cfg"}, "exec my\n\n"}, // a "-" cuts the command short
        {{"korvath", "", "+a", "", "x"}, "a x\n\n"},          // empty entries are skipped
        {{"korvath", "+a+b"}, "a\nb\n\n"},
    };
    for (const Case &c : cases) {
        // The queued text is never executed here, so without a fresh core it would still be there
        // for the next case.
        Test_StartCore();
        COM_InitArgs(int(c.argv.size()), const_cast<const char **>(c.argv.data()));
        Cmd_ExecuteLine("stuffcmds");
        EXPECT_EQ(QueuedText(), c.queued) << c.argv[1];
    }
}

TEST_F(BuiltinCommandsTest, StuffCmdsRunsBeforeWhatIsQueued)
{
    const char *argv[] = {"korvath", "+echo", "first"};
    COM_InitArgs(3, argv);
    // Both insertions go to the front, so stuffcmds runs first and puts its own text ahead of the
    // waiting "echo last".
    Cbuf_InsertText("echo last");
    Cbuf_InsertText("stuffcmds");
    EXPECT_EQ(CaptureOutput([] { Cbuf_Execute(); }), "first \nlast \n");
}

TEST_F(BuiltinCommandsTest, WaitSetsTheFlag)
{
    // Executed directly because Cbuf_Execute clears the flag again before it returns.
    Cmd_ExecuteLine("wait");
    EXPECT_TRUE(command_wait);
}

// A game directory of its own in a temporary base directory.
class ExecTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/korvath-exec-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        COM_AddSearchDirectory(directory.c_str());
    }
    void TearDown() override
    {
        // The search path lives in the hunk that the next test lays anew.
        COM_ShutdownFileSystem();
        // rmdir removes only an empty directory, so the scripts go first.
        for (const std::string &file : files)
            remove(file.c_str());
        rmdir(directory.c_str());
    }
    void WriteScript(const std::string &name, const std::string &text)
    {
        std::string path = directory + "/" + name;
        FILE *file = fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
        files.push_back(path);
    }
    // What the file system prints when it finds a file in the directory.
    std::string Found(const std::string &name) const
    {
        return "FindFile: " + directory + "/" + name + "\n";
    }
    std::string directory;
    std::vector<std::string> files;
};

TEST_F(ExecTest, ScriptRunsBeforeWhatFollowedTheExecLine)
{
    WriteScript("s.cfg", "echo one\necho two"); // no newline after the last line
    // Whatever exec takes from the low end of the hunk to load the script must be given back by
    // the time it has run.
    int32_t mark = Hunk_LowMark();
    // The script is inserted in front of "echo after". The newline added by the insertion keeps
    // "echo two" from running into it.
    EXPECT_EQ(RunText("exec s.cfg;echo after\n"), Found("s.cfg") + "one \ntwo \nafter \n");
    EXPECT_EQ(Hunk_LowMark(), mark);
}

TEST_F(ExecTest, ReportsTheScriptWhileWarningsAreOn)
{
    WriteScript("w.cfg", "echo inside\n");
    cl_warncmd.value = 1;
    EXPECT_EQ(RunText("exec w.cfg\n"), Found("w.cfg") + "execing w.cfg\ninside \n");
}

TEST_F(ExecTest, UsageAndMissingFile)
{
    const char *usage = "exec <filename> : execute a script file\n";
    EXPECT_EQ(RunText("exec\n"), usage);
    EXPECT_EQ(RunText("exec a.cfg b.cfg\n"), usage);
    EXPECT_EQ(RunText("exec missing.cfg\n"),
              "FindFile: can't find missing.cfg\ncouldn't exec missing.cfg\n");
}

// A script reached by climbing out of the game directory, or by its absolute
// path, is missing even though the file is there.
TEST_F(ExecTest, ScriptsOutsideTheGameTreeAreMissing)
{
    WriteScript("s.cfg", "echo ran\n");
    // Climbing to the parent and back in through the leaf name reaches the very directory that
    // holds s.cfg.
    const std::string leaf = directory.substr(directory.rfind('/') + 1);
    for (const std::string &name : {"../" + leaf + "/s.cfg", directory + "/s.cfg"}) {
        EXPECT_EQ(RunText("exec " + name + "\n"),
                  "FindFile: can't find " + name + "\ncouldn't exec " + name + "\n");
    }
    // The same script runs by its plain name, so the failures above are due to the path and not to
    // the file.
    EXPECT_EQ(RunText("exec s.cfg\n"), Found("s.cfg") + "ran \n");
}

} // namespace
