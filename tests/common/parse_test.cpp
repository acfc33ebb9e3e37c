/*
 * Checks the helpers that split text into tokens, read numbers, format strings and take the base
 * name out of a path. Most rules sit in tables of input and expected result, which parameterized
 * tests run one case at a time, while separate tests cover null input, overlong input and
 * overflow. Two results live in shared storage: the current token in parsed_token and formatted
 * text in the static buffer of va. Each must be copied or compared before the next call overwrites
 * it.
 */
#include <gtest/gtest.h>

#include "support/case_names.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/parse.h"

namespace
{

// Collects tokens until the parser returns null. Each is copied out of parsed_token at once, since
// the next call overwrites it. An empty quoted token still gives a non-null result, so it is kept
// as an empty string.
std::vector<std::string> Tokens(const char *text)
{
    std::vector<std::string> out;
    while ((text = COM_ParseToken(text)) != nullptr)
        out.push_back(parsed_token);
    return out;
}

struct TokenCase {
    const char *name;
    const char *text;
    std::vector<std::string> tokens;
};

class ParseTokenTest : public ::testing::TestWithParam<TokenCase>
{
};

TEST_P(ParseTokenTest, SplitsText)
{
    EXPECT_EQ(Tokens(GetParam().text), GetParam().tokens) << "text: " << GetParam().text;
}

// Two slashes start a comment only where a token would begin, so "b//x" stays one word. In the
// same way a quote inside a word is an ordinary character: a"b c"d splits at the space.
INSTANTIATE_TEST_SUITE_P(
    Parse, ParseTokenTest,
    ::testing::Values(TokenCase{"Empty", "", {}}, TokenCase{"OnlySpace", " \t\r\n  ", {}},
                      TokenCase{"OnlyAComment", "// only a comment", {}},
                      TokenCase{
                          "CommentOnlyAfterSpace", "a // comment\n  b//x\nc", {"a", "b//x", "c"}},
                      TokenCase{"QuoteInsideAWord", "a\"b c\"d", {"a\"b", "c\"d"}},
                      TokenCase{"EmptyQuotedToken", "\"\" next", {"", "next"}},
                      TokenCase{"QuoteEndsTheToken", "\"two words\"tail", {"two words", "tail"}},
                      TokenCase{"UnclosedQuote", "\"unclosed quote", {"unclosed quote"}},
                      TokenCase{"PunctuationIsPartOfAWord", "{a}(b):c,d }", {"{a}(b):c,d", "}"}},
                      TokenCase{"ControlAndHighBytesSeparate", "x\xc8y\x01z", {"x", "y", "z"}}),
    CaseName());

TEST(Parse, NullTextGivesNullAndEmptyToken)
{
    // Puts text into parsed_token first, so that the empty string seen after the null call shows
    // that the call cleared it.
    COM_ParseToken("left over");
    EXPECT_EQ(COM_ParseToken(nullptr), nullptr);
    EXPECT_STREQ(parsed_token, "");
    EXPECT_EQ(COM_ParseToken("   "), nullptr);
    EXPECT_STREQ(parsed_token, "");
}

TEST(Parse, UnclosedQuoteEndsAtTheTerminator)
{
    const char *text = "\"abc";
    const char *after = COM_ParseToken(text);
    // The quote and three letters take four bytes, so the result points at the terminator and not
    // past it. The next call can then see the end and return null.
    EXPECT_EQ(after, text + 4);
    EXPECT_EQ(COM_ParseToken(after), nullptr);
}

TEST(Parse, OverlongTokenIsCutButConsumedWhole)
{
    // The 1500 letters do not fit, so the token is cut to MAX_TOKEN - 1 characters and the excess
    // is skipped. Were the excess left unread, it would come back as a second token before "next".
    for (bool quoted : {false, true}) {
        std::string word(1500, 'w');
        std::string text = (quoted ? "\"" + word + "\"" : word) + " next";
        std::vector<std::string> tokens = Tokens(text.c_str());
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[0], std::string(MAX_TOKEN - 1, 'w'));
        EXPECT_EQ(tokens[1], "next");
    }
}

struct IntCase {
    const char *name;
    const char *text;
    int32_t expected;
};

class ParseIntTest : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(ParseIntTest, Reads)
{
    EXPECT_EQ(COM_ParseInt(GetParam().text), GetParam().expected);
}

// Parsing stops at the first character that does not fit, and a leading space or plus sign already
// counts as one, giving 0. Too many digits wrap modulo 2^32: 99999999999 leaves 1215752191. A
// quote mark gives the code of the next character, and a minus may stand before it.
INSTANTIATE_TEST_SUITE_P(
    Parse, ParseIntTest,
    ::testing::Values(IntCase{"Hexadecimal", "0x1f", 31},
                      IntCase{"HexadecimalUpperCase", "0XfF", 255},
                      IntCase{"StopsAtALetter", "-12abc", -12}, IntCase{"LeadingSpace", " 5", 0},
                      IntCase{"PlusSign", "+5", 0}, IntCase{"Word", "abc", 0},
                      IntCase{"Empty", "", 0}, IntCase{"OnlyMinus", "-", 0},
                      IntCase{"Character", "'A", 65}, IntCase{"NegativeCharacter", "-'A", -65},
                      IntCase{"NegativeHexadecimal", "-0x10", -16}, IntCase{"Decimals", "12.9", 12},
                      IntCase{"HexadecimalWraps", "0xffffffff", -1},
                      IntCase{"Largest", "2147483647", 2147483647},
                      IntCase{"DecimalWraps", "99999999999", int32_t(99999999999 % (1ll << 32))}),
    CaseName());

struct FloatCase {
    const char *name;
    const char *text;
    float expected;
};

class ParseFloatTest : public ::testing::TestWithParam<FloatCase>
{
};

TEST_P(ParseFloatTest, Reads)
{
    EXPECT_FLOAT_EQ(COM_ParseFloat(GetParam().text), GetParam().expected) << GetParam().text;
}

// In "1.2.3" the digits read as 123 and only those after the last point count as decimals, which
// gives 12.3. There is no exponent form, so "1e5" stops at the letter.
INSTANTIATE_TEST_SUITE_P(
    Parse, ParseFloatTest,
    ::testing::Values(FloatCase{"NoWholePart", ".5", 0.5f}, FloatCase{"NoFraction", "3.", 3.0f},
                      FloatCase{"Fraction", "1.25", 1.25f},
                      FloatCase{"StopsAtALetter", "-2.5x", -2.5f},
                      FloatCase{"NoExponent", "1e5", 1.0f},
                      FloatCase{"SecondPointSkipped", "1.2.3", 12.3f},
                      FloatCase{"Hexadecimal", "0x10", 16.0f}, FloatCase{"Character", "'a", 97.0f},
                      FloatCase{"LeadingSpace", " 1", 0.0f}, FloatCase{"Word", "x", 0.0f},
                      FloatCase{"Whole", "320", 320.0f}, FloatCase{"Small", "0.001", 0.001f}),
    CaseName());

TEST(Parse, FloatOfHugeDigitStringIsInfiniteNotUndefined)
{
    // Sixty nines are about 1e60, far above the largest float of about 3.4e38, so the result must
    // be infinity with the sign kept.
    std::string digits(60, '9');
    EXPECT_EQ(COM_ParseFloat(digits.c_str()), INFINITY);
    EXPECT_EQ(COM_ParseFloat(("-" + digits).c_str()), -INFINITY);
}

TEST(Parse, VaFormatsIntoOneBufferCutAt1023)
{
    // The first text is checked before the second call because both share one buffer; afterwards
    // first points at the z characters.
    const char *first = va("%s %d", "frag", 7);
    EXPECT_STREQ(first, "frag 7");
    std::string long_text(2000, 'z');
    const char *second = va("%s", long_text.c_str());
    EXPECT_EQ(first, second); // the same static buffer
    EXPECT_EQ(std::string(second), std::string(1023, 'z'));
}

struct BaseNameCase {
    const char *name;
    const char *path;
    const char *expected;
};

class BaseNameTest : public ::testing::TestWithParam<BaseNameCase>
{
};

TEST_P(BaseNameTest, Names)
{
    // The eight extra bytes hold '#' so that a write past BASENAME_SIZE would show.
    char out[BASENAME_SIZE + 8];
    std::memset(out, '#', sizeof(out));
    COM_BaseName(GetParam().path, out);
    EXPECT_STREQ(out, GetParam().expected) << GetParam().path;
    EXPECT_EQ(out[BASENAME_SIZE], '#'); // nothing written beyond the 32 bytes
}

// The name runs from the last slash before the last point up to that point. In "a.b/c" the last
// point is in the folder, so the name is "a". No point at all, or nothing before it, gives
// "?model?". A long name keeps 31 characters, here 26 letters and 01234, plus the terminator.
INSTANTIATE_TEST_SUITE_P(
    Parse, BaseNameTest,
    ::testing::Values(BaseNameCase{"InAFolder", "maps/start.bsp", "start"},
                      BaseNameCase{"NoFolder", "server.cfg", "server"},
                      BaseNameCase{"NoExtension", "maps/start", "?model?"},
                      BaseNameCase{"OnlyAnExtension", "maps/.bsp", "?model?"},
                      BaseNameCase{"OnlyAnExtensionNoFolder", ".bsp", "?model?"},
                      BaseNameCase{"Empty", "", "?model?"},
                      BaseNameCase{"EmptyExtension", "x.", "x"},
                      BaseNameCase{"FromTheRoot", "/top.dat", "top"},
                      BaseNameCase{"PointInTheFolder", "a.b/c", "a"},
                      BaseNameCase{"SeveralPoints", "progs/v_shot.2.mdl", "v_shot.2"},
                      BaseNameCase{"CutAt31", "maps/abcdefghijklmnopqrstuvwxyz0123456789.bsp",
                                   "abcdefghijklmnopqrstuvwxyz01234"}),
    CaseName());

} // namespace
