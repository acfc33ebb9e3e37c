// Every program answers --help (and -h) with its usage on standard output and
// exit status 0, and the tools that write a file say what they wrote.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "support/server_process.h"

namespace
{

namespace fs = std::filesystem;

const std::string kBinary = KORVATH_BINARY_DIR;

TEST(ToolHelp, EveryProgramPrintsItsUsageAndSucceeds)
{
    const std::string programs[] = {
        "korvath-server",      "korvath-master",       "client/korvath-client",
        "client/korvath-bots", "tools/korvath-keygen", "tools/korvath-mapc",
        "tools/korvath-asm",   "tools/korvath-disasm", "tools/korvath-lossproxy"};
    for (const std::string &program : programs) {
        const std::string name = fs::path(program).filename().string();
        for (const char *flag : {"--help", "-h"}) {
            // Standard error is dropped: the usage must come on standard output.
            CommandRun run = RunCommand(kBinary + "/" + program + " " + flag + " 2>/dev/null");
            EXPECT_EQ(run.exit_code, 0) << program << " " << flag << "\n" << run.output;
            const std::string first_line = run.output.substr(0, run.output.find('\n'));
            EXPECT_NE(first_line.find("sage: " + name), std::string::npos)
                << program << " " << flag << "\n"
                << run.output;
        }
    }
}

TEST(ToolHelp, ToolsThatWriteAFileSayWhatTheyWrote)
{
    const std::string dir = MakeTempDirectory();
    const std::string program = dir + "/mpprogs.dat", text = dir + "/mpprogs.kasm";
    CommandRun run = RunCommand(kBinary + "/tools/korvath-asm " + KORVATH_SOURCE_DIR +
                                "/demo/progs/mpprogs.kasm -o " + program);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, program + ": " + std::to_string(fs::file_size(program)) + " bytes\n");

    run = RunCommand(kBinary + "/tools/korvath-disasm " + program + " -o " + text);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output,
              text + ": " + std::to_string(fs::file_size(text)) + " bytes of assembly text\n");

    // Printing to standard output writes no file and adds no line of its own.
    run = RunCommand(kBinary + "/tools/korvath-disasm " + program + " | cmp -s - " + text);
    EXPECT_EQ(run.exit_code, 0) << run.output;

    run = RunCommand(kBinary + "/tools/korvath-keygen -o " + dir + "/keys.txt");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "Wrote key material to " + dir + "/keys.txt.\n");
    fs::remove_all(dir);
}

} // namespace
