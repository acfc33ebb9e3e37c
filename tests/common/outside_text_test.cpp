// Outside text shown on a terminal or in a log: no control byte passes.
#include <gtest/gtest.h>
#include <string>

#include "sys/outside_text.h"

namespace
{

struct escape_case_t {
    const char *name;
    std::string text;
    // When true, tab and line feed pass unchanged; when false they become \x09 and \x0A. A
    // carriage return is escaped even when this is true.
    bool keep_line_ends;
    std::string shown;
};

class EscapeText : public ::testing::TestWithParam<escape_case_t>
{
};

// The returned length counts the text as shown, without the terminator, so it must equal the
// expected size after each escaped byte has grown to four characters.
TEST_P(EscapeText, ShowsEveryControlByteAsAnEscape)
{
    const escape_case_t &c = GetParam();
    char out[256];
    size_t length = COM_EscapeText(out, sizeof(out), c.text.c_str(), c.keep_line_ends);
    EXPECT_EQ(std::string(out), c.shown);
    EXPECT_EQ(length, c.shown.size());
}

// In the UTF-8 case the lead byte 0xC2 passes and 0x9B is escaped. Its literals are split before
// "31m" because a hex escape would otherwise take in the digits that follow.
INSTANTIATE_TEST_SUITE_P(
    Bytes, EscapeText,
    ::testing::Values(escape_case_t{"Plain", "status 1 2", true, "status 1 2"},
                      escape_case_t{"TerminalSequence", "\x1b[2J\x1b]0;owned\x07", true,
                                    "\\x1B[2J\\x1B]0;owned\\x07"},
                      escape_case_t{"CarriageReturnCannotHideTheStart", "x\rRcon from 1.2.3.4:1",
                                    true, "x\\x0DRcon from 1.2.3.4:1"},
                      escape_case_t{"LowestAndDelete", "\x01\x1f\x7f", true, "\\x01\\x1F\\x7F"},
                      escape_case_t{"EightBitControls", "\x80\x9b\x9f", true, "\\x80\\x9B\\x9F"},
                      escape_case_t{"ColouredLettersPass", "\xa0\xc1\xff", true, "\xa0\xc1\xff"},
                      escape_case_t{"Utf8C1ControlIsCut",
                                    "\xc2\x9b"
                                    "31m",
                                    true,
                                    "\xc2\\x9B"
                                    "31m"},
                      escape_case_t{"LineEndsKeptInConsoleText", "a\tb\n", true, "a\tb\n"},
                      escape_case_t{"LineEndsEscapedInsideALine", "a\tb\nRcon from x", false,
                                    "a\\x09b\\x0ARcon from x"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EscapeText, CutTextNeverEndsInHalfAnEscape)
{
    // Eight bytes hold seven characters and the terminator. "ab" plus one escape makes six; a
    // second escape would need ten, so it is dropped whole.
    char out[8];
    EXPECT_EQ(COM_EscapeText(out, sizeof(out), "ab\x1b\x1b", true), 6u);
    EXPECT_EQ(std::string(out), "ab\\x1B");
    EXPECT_EQ(COM_EscapeText(out, 3, "abcdef", true), 2u);
    EXPECT_EQ(std::string(out), "ab");
}

TEST(OutsideText, SeveralInOnePrintKeepTheirOwnText)
{
    // Both pointers are taken before either is compared, so a second call that reused the first
    // result's storage would fail here.
    const char *first = COM_OutsideText("one\n");
    const char *second = COM_OutsideText("two\x1b");
    EXPECT_STREQ(first, "one\\x0A");
    EXPECT_STREQ(second, "two\\x1B");
}

} // namespace
