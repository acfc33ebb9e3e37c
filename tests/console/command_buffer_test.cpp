#include <random>
#include <string>

#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console_helpers.h"
#include "support/core_fixture.h"

namespace
{

class CommandBufferTest : public CoreTest
{
};

struct SplitCase {
    const char *text;
    const char *printed;
};

TEST_F(CommandBufferTest, SplitsLinesAtSemicolonsAndNewlinesOutsideQuotes)
{
    const SplitCase cases[] = {
        {"echo a;echo b\n", "a \nb \n"},
        {"echo \"a;b\"\n", "a;b \n"},
        {"echo a\necho b", "a \nb \n"}, // the last line needs no newline
        {";;\n\n", ""},
        // Quotes are counted per line: an odd count on the first line does not
        // protect the ";" of the next one.
        {"echo \"x\necho a;echo b\n", "x \na \nb \n"},
        // An unterminated quote keeps ";" in the line up to its newline.
        {"echo \"a;b\necho c", "a;b \nc \n"},
    };
    for (const SplitCase &c : cases) {
        Test_StartCore();
        EXPECT_EQ(RunText(c.text), c.printed) << c.text;
        EXPECT_EQ(command_buffer.cursize, 0) << c.text;
    }
}

TEST_F(CommandBufferTest, WaitLeavesTheRestForTheNextExecute)
{
    EXPECT_EQ(RunText("echo a;wait;echo b\n"), "a \n");
    EXPECT_EQ(QueuedText(), "echo b\n");
    EXPECT_FALSE(command_wait);
    EXPECT_EQ(CaptureOutput([] { Cbuf_Execute(); }), "b \n");
    EXPECT_EQ(command_buffer.cursize, 0);
}

TEST_F(CommandBufferTest, AddTextKeepsAtMost8191Bytes)
{
    std::string fill(COMMAND_BUFFER_SIZE - 2, 'x');
    Cbuf_AddText(fill.c_str());
    EXPECT_EQ(CaptureOutput([] { Cbuf_AddText("y"); }), "");
    EXPECT_EQ(command_buffer.cursize, COMMAND_BUFFER_SIZE - 1);

    EXPECT_EQ(CaptureOutput([] { Cbuf_AddText("z"); }), "Cbuf_AddText: overflow\n");
    EXPECT_EQ(command_buffer.cursize, COMMAND_BUFFER_SIZE - 1);
    EXPECT_EQ(QueuedText(), fill + "y");
}

TEST_F(CommandBufferTest, InsertTextGoesInFrontWithANewline)
{
    Cbuf_AddText("echo b\n");
    Cbuf_InsertText("echo a");
    EXPECT_EQ(QueuedText(), "echo a\necho b\n");
    EXPECT_EQ(CaptureOutput([] { Cbuf_Execute(); }), "a \nb \n");
}

TEST_F(CommandBufferTest, InsertTextThatDoesNotFitKeepsTheQueuedText)
{
    std::string queued(8000, 'q');
    Cbuf_AddText(queued.c_str());

    // 8000 + 191 + the newline fills the store exactly.
    std::string fits(COMMAND_BUFFER_SIZE - 8000 - 1, 'i');
    EXPECT_EQ(CaptureOutput([&] { Cbuf_InsertText(fits.c_str()); }), "");
    EXPECT_EQ(QueuedText(), fits + "\n" + queued);

    Test_StartCore();
    Cbuf_AddText(queued.c_str());
    std::string too_long(COMMAND_BUFFER_SIZE - 8000, 'i');
    EXPECT_EQ(CaptureOutput([&] { Cbuf_InsertText(too_long.c_str()); }),
              "Cbuf_AddText: overflow\n");
    EXPECT_EQ(QueuedText(), queued);
}

TEST_F(CommandBufferTest, InsertTextIntoAnEmptyBufferTakesAFullStore)
{
    std::string script(COMMAND_BUFFER_SIZE - 1, 's');
    Cbuf_InsertText(script.c_str());
    EXPECT_EQ(command_buffer.cursize, COMMAND_BUFFER_SIZE);
}

TEST_F(CommandBufferTest, OverlongLineIsCutAndRemovedWhole)
{
    RecordedCalls::Install();
    std::string word(2000, 'w');
    std::string printed = RunText("rec " + word + ";echo after\n");
    ASSERT_EQ(RecordedCalls::Calls().size(), 1u);
    // 1023 characters of line: "rec " and 1019 of the word.
    EXPECT_EQ(RecordedCalls::Calls()[0][1], std::string(MAX_COMMAND_LINE - 1 - 4, 'w'));
    EXPECT_EQ(printed, "after \n");
    EXPECT_EQ(command_buffer.cursize, 0);
}

TEST_F(CommandBufferTest, TextQueuedByACommandRunsInTheSameExecute)
{
    RunText("alias both \"echo 1;echo 2\"\n");
    EXPECT_EQ(RunText("both;echo 3\n"), "1 \n2 \n3 \n");
}

// Hostile text: quotes, separators, comments, control and high bytes in long
// runs. Nothing may be written or read out of bounds (the sanitizers watch),
// the buffer never holds more than its store and always drains.
TEST_F(CommandBufferTest, ArbitraryTextNeverOverrunsAndAlwaysDrains)
{
    const std::string alphabet = "ab;;\"\"  \n\t//\x01\x7f\x80\xff+-e";
    std::mt19937 random(1234);
    for (int round = 0; round < 300; round++) {
        std::string text(random() % 3000, ' ');
        bool long_lines = round % 3 == 0; // lines past the 1023-character cut
        for (char &c : text) {
            c = alphabet[random() % alphabet.size()];
            if (long_lines && (c == ';' || c == '\n')) c = 'a';
        }
        CaptureOutput([&] {
            if (random() % 2)
                Cbuf_InsertText(text.c_str());
            else
                Cbuf_AddText(text.c_str());
        });
        ASSERT_LE(command_buffer.cursize, COMMAND_BUFFER_SIZE);
        Cmd_Tokenize(text.c_str());
        ASSERT_LE(Cmd_Argc(), MAX_ARGS);
        if (round % 10 == 9) {
            CaptureOutput([] { Cbuf_Execute(); });
            ASSERT_EQ(command_buffer.cursize, 0);
        }
    }
}

} // namespace
