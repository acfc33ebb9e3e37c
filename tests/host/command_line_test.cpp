// The server's switches checked before start-up, and the usage that --help prints.
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/args.h"
#include "host/command_line.h"
#include "support/fatal.h"

namespace
{

// The tests hand made-up argument lists to the server's switch checking and compare the verdict
// and message that come back. The check takes no words itself: COM_InitArgs stores them and
// SV_CheckCommandLine or SV_ApplyCommandLine reads them afterwards, so the arguments must be set
// first. Check wraps that order for the verdict tests, while the fatal path is driven directly.
// The last test parses the usage text and the README table into two sets and compares them, so a
// switch added to one alone fails.
struct Checked {
    command_line_verdict_t verdict;
    std::string message;
};

// The list is taken by value, so putting the program name in front leaves the caller's table as it
// was.
Checked Check(std::vector<const char *> words)
{
    words.insert(words.begin(), "korvath-server");
    COM_InitArgs(int(words.size()), words.data());
    char message[256];
    command_line_verdict_t verdict = SV_CheckCommandLine(message, sizeof(message));
    // The buffer becomes a string for every verdict, so the checker must leave terminated text in
    // it even when it finds no fault.
    return {verdict, message};
}

TEST(CommandLine, ValuesTheServerCanUseStartIt)
{
    // 0x6B6C is 27500 and 'A is 65, both inside the port range. A single-dash word the server does
    // not know, such as -nosuchflag, is let through; only unknown double-dash words are refused.
    const std::vector<std::vector<const char *>> cases = {
        {},
        {"-port", "27600", "+map", "start"},
        {"-port", "1"},
        {"-port", "65535"},
        {"-port", "0x6B6C"}, // the integer parser's hexadecimal form
        {"-port", "'A"},     // and its character form
        {"-mem", "0"},       // too small to run in: start-up refuses it with its size
        {"-mem", "2047", "-heapsize", "2097151", "-zone", "512"},
        {"-basedir", "--odd-name"}, // a value, not a switch
        {"-minmemory", "-cheats", "-safe", "-nosuchflag"},
        {"+say", "hello", "world"},
    };
    for (const auto &words : cases) {
        Checked checked = Check(words);
        EXPECT_EQ(checked.verdict, COMMAND_LINE_RUN) << checked.message;
    }
}

TEST(CommandLine, MissingAndUnusableValuesNameTheSwitch)
{
    // 94236 cut to 16 bits would be 28700, a usable port, so the range has to be tested on the
    // full number. The long row of nines does not fit 64 bits and must be refused too, not
    // wrapped. In 275OO the last two characters are letters: digits followed by anything else are
    // no number.
    struct Case {
        std::vector<const char *> words;
        const char *message;
    } cases[] = {
        {{"-port"}, "-port needs a value"},
        {{"+quit", "-keyfile"}, "-keyfile needs a value"},
        {{"-basedir"}, "-basedir needs a value"},
        {{"-ip"}, "-ip needs a value"},
        {{"-zone"}, "-zone needs a value"},
        {{"-port", "94236"}, "-port needs a number from 1 to 65535, not \"94236\""},
        {{"-port", "0"}, "-port needs a number from 1 to 65535, not \"0\""},
        {{"-port", "abc"}, "-port needs a number from 1 to 65535, not \"abc\""},
        {{"-port", "275OO"}, "-port needs a number from 1 to 65535, not \"275OO\""},
        {{"-port", "+map"}, "-port needs a number from 1 to 65535, not \"+map\""},
        {{"-port", "0x"}, "-port needs a number from 1 to 65535, not \"0x\""},
        {{"-port", "99999999999999999999999"},
         "-port needs a number from 1 to 65535, not \"99999999999999999999999\""},
        {{"-mem", "3000"}, "-mem needs a number from 0 to 2047, not \"3000\""},
        {{"-heapsize", "-1"}, "-heapsize needs a number from 0 to 2097151, not \"-1\""},
        {{"-zone", "12k"}, "-zone needs a number from 0 to 2097151, not \"12k\""},
        // the first fault is the one reported
        {{"-mem", "x", "-port", "y"}, "-mem needs a number from 0 to 2047, not \"x\""},
    };
    for (const Case &c : cases) {
        Checked checked = Check(c.words);
        EXPECT_EQ(checked.verdict, COMMAND_LINE_BAD_VALUE) << c.message;
        EXPECT_EQ(checked.message, c.message);
    }
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse)
{
    EXPECT_EQ(Check({"--help"}).verdict, COMMAND_LINE_HELP);
    EXPECT_EQ(Check({"-h"}).verdict, COMMAND_LINE_HELP);
    EXPECT_EQ(Check({"--version"}).verdict, COMMAND_LINE_VERSION);
    // The bad port and the unknown switch both come first, yet neither verdict is given, so the
    // search for --version cannot stop at an earlier fault.
    EXPECT_EQ(Check({"-port", "94236", "--bogus", "--version"}).verdict, COMMAND_LINE_VERSION);
    EXPECT_EQ(Check({"--help", "--version"}).verdict, COMMAND_LINE_HELP);
    // "-h" as the value of a switch is that value
    EXPECT_EQ(Check({"-basedir", "-h"}).verdict, COMMAND_LINE_RUN);
}

TEST(CommandLine, UnknownDoubleDashSwitchesAreRefused)
{
    // The port before it is valid, which leaves --prot as the only fault; the message names the
    // switch without its value.
    Checked checked = Check({"-port", "27600", "--prot", "27600"});
    EXPECT_EQ(checked.verdict, COMMAND_LINE_UNKNOWN);
    EXPECT_EQ(checked.message, "Unknown switch --prot");
    // a "+" command ends at a "-", so its words cannot hide one
    EXPECT_EQ(Check({"+say", "--x"}).verdict, COMMAND_LINE_UNKNOWN);
}

TEST(CommandLine, ABadValueIsFatal)
{
    std::vector<const char *> words = {"korvath-server", "-port", "94236"};
    COM_InitArgs(int(words.size()), words.data());
    // SV_ApplyCommandLine reads the words stored by COM_InitArgs and must raise the same text that
    // the check puts in its message.
    EXPECT_SYS_ERROR(SV_ApplyCommandLine(), "-port needs a number from 1 to 65535, not \"94236\"");
}

// The left column of each usage line after the first.
std::set<std::string> UsageSwitches()
{
    std::set<std::string> switches;
    std::istringstream lines(SV_UsageText());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("Usage: korvath-server", 0), 0u) << line;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        // The search starts after the two-space indent, which would otherwise match itself. A line
        // "  -port N  text" yields "-port N"; the single space inside the switch does not end the
        // column.
        size_t gap = line.find("  ", 2);
        EXPECT_NE(gap, std::string::npos) << line;
        switches.insert(line.substr(2, gap - 2));
    }
    return switches;
}

// The first cells of the README's switch table, their code spans joined by ", ".
std::set<std::string> ReadmeSwitches()
{
    // If the README cannot be opened, the loops below end at once and the set stays empty, which
    // fails the comparison.
    std::ifstream readme(std::string(KORVATH_SOURCE_DIR) + "/README.md");
    std::string line;
    // The heading must match the whole line; a trailing space would make this loop run to the end
    // of the file.
    while (std::getline(readme, line) && line != "## Command line") {
    }
    while (std::getline(readme, line) && line.rfind("|---", 0) != 0) {
    }
    std::set<std::string> switches;
    while (std::getline(readme, line) && line.rfind("| `", 0) == 0) {
        // The cell runs from after "| " to the next " |", so "| `--help`, `-h` | text" gives
        // "`--help`, `-h`". The loop then takes each pair of backquotes and builds "--help, -h",
        // the form used by the usage.
        std::string cell = line.substr(2, line.find(" |", 2) - 2), joined;
        for (size_t open = cell.find('`'); open != std::string::npos;
             open = cell.find('`', cell.find('`', open + 1) + 1)) {
            size_t close = cell.find('`', open + 1);
            joined += (joined.empty() ? "" : ", ") + cell.substr(open + 1, close - open - 1);
        }
        switches.insert(joined);
    }
    return switches;
}

TEST(CommandLine, TheUsageAndTheReadmeTableListTheSameSwitches)
{
    std::set<std::string> usage = UsageSwitches();
    // Two known entries are looked up first, as two empty sets would compare equal.
    EXPECT_TRUE(usage.count("-port N") && usage.count("--help, -h")) << SV_UsageText();
    EXPECT_EQ(usage, ReadmeSwitches());
}

} // namespace
