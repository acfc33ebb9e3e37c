/*
 * Checks reading and editing of info strings, which are flat text made of \key\value pairs. The
 * helper keeps the text in a fixed zero-filled buffer that is edited in place, and returns what
 * each set call printed. A refusal is therefore seen as a message, usually together with unchanged
 * text, and success as empty output. Most tests need no running core; the one that switches on
 * high characters does, as it registers a console variable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/info.h"
#include "console/cvar.h"
#include "console/server_variables.h"
#include "support/core_fixture.h"

namespace
{

// An info string in a buffer of the given size, with a printed-output capture.
struct Info {
    std::string storage;
    // The size must be at least the text length plus one, because the copy includes the
    // terminator.
    explicit Info(const std::string &text, size_t size = MAX_SERVERINFO_STRING)
        : storage(size, '\0')
    {
        std::memcpy(storage.data(), text.c_str(), text.size() + 1);
    }
    char *text() { return storage.data(); }
    // Stops at the first zero, so the unused rest of the buffer does not take part in comparisons.
    std::string str() const { return std::string(storage.c_str()); }
    // The limit is what the set function is told, separate from the real buffer size, so small
    // limits can be tested in a large buffer.
    std::string Set(const char *key, const char *value, int limit = MAX_SERVERINFO_STRING)
    {
        return CaptureOutput([&] { Info_SetValue(text(), key, value, limit); });
    }
    std::string SetStar(const char *key, const char *value, int limit = MAX_SERVERINFO_STRING)
    {
        return CaptureOutput([&] { Info_SetStarValue(text(), key, value, limit); });
    }
};

TEST(Info, ValueForKeyFindsExactKeys)
{
    // The empty value shows up as two backslashes in a row and must not shift the pair after it.
    // "team" and "Team" differ only in case and are separate keys.
    const char *info = "\\name\\unnamed\\team\\red\\Team\\blue\\empty\\\\last\\x";
    EXPECT_STREQ(Info_ValueForKey(info, "name"), "unnamed");
    EXPECT_STREQ(Info_ValueForKey(info, "team"), "red");
    EXPECT_STREQ(Info_ValueForKey(info, "Team"), "blue");
    EXPECT_STREQ(Info_ValueForKey(info, "last"), "x");
    // An empty value and a missing key give the same result, so a caller cannot tell them apart.
    EXPECT_STREQ(Info_ValueForKey(info, "empty"), "");
    EXPECT_STREQ(Info_ValueForKey(info, "nam"), "");
    EXPECT_STREQ(Info_ValueForKey(info, "unnamed"), "");        // values are not keys
    EXPECT_STREQ(Info_ValueForKey("name\\bob", "name"), "bob"); // no leading backslash
    EXPECT_STREQ(Info_ValueForKey("\\dangling", "dangling"), "");
    EXPECT_STREQ(Info_ValueForKey("", "name"), "");
}

// Results live in four buffers used in turn. A returned pointer keeps its text through the next
// three lookups, and the fourth overwrites it.
TEST(Info, FourResultsCanBeHeldAtOnce)
{
    const char *info = "\\a\\1\\b\\2\\c\\3\\d\\4\\e\\5";
    const char *a = Info_ValueForKey(info, "a");
    const char *b = Info_ValueForKey(info, "b");
    const char *c = Info_ValueForKey(info, "c");
    const char *d = Info_ValueForKey(info, "d");
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "2");
    EXPECT_STREQ(c, "3");
    EXPECT_STREQ(d, "4");
    EXPECT_STREQ(Info_ValueForKey(info, "e"), "5");
    EXPECT_STREQ(a, "5"); // the fifth call reuses the first buffer
}

TEST(Info, LongKeysAndValuesNeverOverrunTheWorkBuffers)
{
    std::string long_key(700, 'k');
    std::string long_value(2000, 'v');
    std::string info = "\\" + long_key + "\\" + long_value + "\\short\\" + long_value;
    // A value is cut to 511 characters plus the terminator, and the oversized pair in front must
    // still be skipped correctly.
    EXPECT_EQ(std::string(Info_ValueForKey(info.c_str(), "short")), std::string(511, 'v'));
    // A key is matched whole, never by the part that would fit a buffer.
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), std::string(511, 'k').c_str()), "");
    EXPECT_EQ(std::strlen(Info_ValueForKey(info.c_str(), long_key.c_str())), 511u);

    // The text is 4709 characters long, far above the default buffer, so the buffer is sized to
    // fit.
    Info big(info, info.size() + 1);
    Info_RemoveKey(big.text(), long_key.c_str());
    // Removal works on the string itself, so the 2000-character value stays whole, unlike the cut
    // copy a lookup returns.
    EXPECT_EQ(big.str(), "\\short\\" + long_value);
}

TEST(Info, RemoveKeyCutsTheWholePair)
{
    // A cut runs from the pair's leading backslash up to the next one that starts a pair. The
    // remaining text thus begins with a backslash even if the original did not.
    struct Case {
        const char *before, *key, *after;
    } cases[] = {
        {"\\a\\1\\b\\2\\c\\3", "b", "\\a\\1\\c\\3"},
        {"\\a\\1\\b\\2\\c\\3", "a", "\\b\\2\\c\\3"},
        {"\\a\\1\\b\\2\\c\\3", "c", "\\a\\1\\b\\2"},
        {"a\\1\\b\\2", "a", "\\b\\2"},
        {"\\a\\1\\a\\2", "a", "\\a\\2"}, // only the first
        {"\\a\\1\\b\\2", "x", "\\a\\1\\b\\2"},
        {"\\a\\1\\b", "b", "\\a\\1\\b"}, // a key without a value is not a pair
    };
    for (const Case &c : cases) {
        Info info(c.before);
        Info_RemoveKey(info.text(), c.key);
        EXPECT_EQ(info.str(), c.after) << c.before << " minus " << c.key;
    }
}

TEST(Info, RemoveKeyRefusesBackslash)
{
    Info info("\\a\\1");
    // This key would match the text literally as "a\1", so the refusal has to come before any
    // search.
    std::string out = CaptureOutput([&] { Info_RemoveKey(info.text(), "a\\1"); });
    EXPECT_EQ(out, "Can't use a key with a \\\n");
    EXPECT_EQ(info.str(), "\\a\\1");
}

TEST(Info, RemoveKeysWithPrefix)
{
    // Covers a first pair without a leading backslash, two matching pairs in a row, where the scan
    // must look again at the place of the cut, a value that starts with the prefix, and a final
    // key without a value. The last two stay.
    Info info("_a\\1\\b\\2\\_c\\3\\_d\\4\\e\\_5\\_f");
    Info_RemoveKeysWithPrefix(info.text(), '_');
    EXPECT_EQ(info.str(), "\\b\\2\\e\\_5\\_f");
}

TEST(Info, SetValueAddsAndMovesKeysToTheEnd)
{
    Info info("");
    EXPECT_EQ(info.Set("hostname", "korvath"), "");
    EXPECT_EQ(info.Set("maxclients", "8"), "");
    EXPECT_EQ(info.str(), "\\hostname\\korvath\\maxclients\\8");
    EXPECT_EQ(info.Set("hostname", "arena"), "");
    // Setting an existing key removes the old pair and appends the new one, so the order of keys
    // changes.
    EXPECT_EQ(info.str(), "\\maxclients\\8\\hostname\\arena");

    EXPECT_EQ(info.Set("maxclients", ""), ""); // an empty value deletes
    EXPECT_EQ(info.str(), "\\hostname\\arena");
    EXPECT_EQ(info.Set("absent", ""), "");
    EXPECT_EQ(info.str(), "\\hostname\\arena");
}

TEST(Info, SetValueRefusals)
{
    // 63 characters is the longest key or value accepted, and 64 the shortest refused.
    const std::string k63(63, 'k'), k64(64, 'k');
    struct Case {
        std::string key, value, message;
    } cases[] = {
        {"a\\b", "v", "Can't use keys or values with a \\\n"},
        {"key", "v\\w", "Can't use keys or values with a \\\n"},
        {"a\"b", "v", "Can't use keys or values with a \"\n"},
        {"key", "say \"hi\"", "Can't use keys or values with a \"\n"},
        {k64, "v", "Keys and values must be < 64 characters.\n"},
        {"hostname", k64, "Keys and values must be < 64 characters.\n"},
        {"*version", "2.40", "Can't set * keys\n"},
    };
    for (const Case &c : cases) {
        // Holds both a normal and a star key, so a refused call that had already removed the old
        // pair would show up.
        Info info("\\hostname\\old\\*version\\1");
        EXPECT_EQ(info.Set(c.key.c_str(), c.value.c_str()), c.message) << c.key;
        EXPECT_EQ(info.str(), "\\hostname\\old\\*version\\1") << c.key;
    }

    Info info("\\hostname\\old");
    EXPECT_EQ(info.Set("hostname", k63.c_str()), "");
    EXPECT_EQ(info.Set(k63.c_str(), "v"), "");
    EXPECT_EQ(info.str(), "\\hostname\\" + k63 + "\\" + k63 + "\\v");
}

TEST(Info, StarValueSetsStarKeys)
{
    // The star variant accepts the same kind of key that the ordinary setter refuses.
    Info info("\\hostname\\x");
    EXPECT_EQ(info.SetStar("*version", "2.40"), "");
    EXPECT_EQ(info.str(), "\\hostname\\x\\*version\\2.40");
}

TEST(Info, LengthLimit)
{
    // 500 characters, then a pair of 11 fits (511 < 512) and one of 12 does not.
    std::string filler = "\\fill\\" + std::string(494, 'f');
    ASSERT_EQ(filler.size(), 500u);
    Info fits(filler);
    EXPECT_EQ(fits.Set("abcd", "12345"), "");
    EXPECT_EQ(fits.str().size(), 511u);

    Info refused(filler);
    EXPECT_EQ(refused.Set("abcd", "123456"), "Info string length exceeded\n");
    EXPECT_EQ(refused.str(), filler);

    // Growing an existing value past the limit changes nothing.
    Info grow("\\a\\1\\b\\22");
    // The text is 9 characters, and replacing the 4 of "\a\1" by the 8 of "\a\12345" gives 13,
    // which is not below the limit. With "1234" the total is 12 and fits.
    EXPECT_EQ(grow.Set("a", "12345", 13), "Info string length exceeded\n");
    EXPECT_EQ(grow.str(), "\\a\\1\\b\\22");
    EXPECT_EQ(grow.Set("a", "1234", 13), "");
    EXPECT_EQ(grow.str(), "\\b\\22\\a\\1234");

    // Without a leading backslash the removed pair is one byte shorter than the
    // new one: the second test refuses and the old pair stays removed.
    Info shorter("k\\vv");
    EXPECT_EQ(shorter.Set("k", "ww", 5), "Info string length exceeded\n");
    EXPECT_EQ(shorter.str(), "");
}

TEST(Info, LowCharactersAreAlwaysDroppedAndHighOnesFoldedWhenNotAllowed)
{
    // "sv_highchars" not registered reads 0.
    Info info("");
    // Folding clears the top bit first: 0xc8 becomes 0x48, "H", and 0x82 becomes 2, which is then
    // dropped like the tab. 0xff becomes 0x7f and is kept. The literal is split because a hex
    // escape would swallow a following "c" or "d".
    EXPECT_EQ(info.Set("name", "a\tb\xc8"
                               "c\x82"
                               "d\xff"),
              "");
    EXPECT_EQ(info.str(), "\\name\\abHcd\x7f");
}

// Folding and dropping come before the checks, so a byte that folds to a
// backslash or a quote, or a dropped control character in front of a star,
// cannot smuggle pairs or star keys in.
TEST(Info, FilteredTextCannotInjectPairsOrStarKeys)
{
    Info info("\\name\\player");
    // 0xdc folds to 0x5c, a backslash, so unchecked this value would read as a second pair with
    // the key "*admin".
    info.Set("name", "x\xdc*admin\xdc"
                     "1");
    EXPECT_EQ(Info_ValueForKey(info.text(), "*admin"), std::string(""));
    EXPECT_EQ(std::string(Info_ValueForKey(info.text(), "name")).find('\\'), std::string::npos);

    // 0xa2 folds to 0x22, the double quote.
    info.Set("team", "a\xa2"
                     "b");
    EXPECT_EQ(info.str().find('"'), std::string::npos);

    EXPECT_EQ(info.Set("\x01*version", "9.99"), "Can't set * keys\n");
    EXPECT_EQ(Info_ValueForKey(info.text(), "*version"), std::string(""));
}

// A separate suite, as gtest does not allow TEST and TEST_F to share one suite name.
class InfoHighChars : public CoreTest
{
};

TEST_F(InfoHighChars, HighCharactersKeptWhenAllowed)
{
    // Registered before it is set, because an unregistered variable reads 0 and high characters
    // would be folded.
    Cvar_RegisterVariable(&sv_highchars);
    Cvar_Set("sv_highchars", "1");
    Info info("");
    // Control characters are still filtered in this mode, but with a lower bound: tab and 0x0d are
    // dropped, while 0x0e and 0xc8 stay.
    EXPECT_EQ(info.Set("name", "a\tb\xc8\x0d"
                               "c\x0e"),
              "");
    EXPECT_EQ(info.str(), "\\name\\ab\xc8"
                          "c\x0e");
}

TEST(Info, PrintPadsKeysAndReportsMissingValue)
{
    // Keys are padded to 20 columns, so "a" is followed by 19 spaces and "bb" by 18.
    std::string out = CaptureOutput([] { Info_Print("\\a\\1\\bb"); });
    EXPECT_EQ(out,
              "a" + std::string(19, ' ') + "1\n" + "bb" + std::string(18, ' ') + "MISSING VALUE\n");

    // A key longer than the column is neither cut nor padded, and its value follows directly.
    // "\e\" ends in a separator, so its value counts as empty, not missing.
    std::string long_key(25, 'k');
    out = CaptureOutput([&] { Info_Print(("\\" + long_key + "\\v\\e\\").c_str()); });
    EXPECT_EQ(out, long_key + "v\n" + "e" + std::string(19, ' ') + "\n");

    EXPECT_EQ(CaptureOutput([] { Info_Print(""); }), "");
    // A backslash at the end starts no pair, so no value is missing.
    EXPECT_EQ(CaptureOutput([] { Info_Print("\\"); }), "");
    EXPECT_EQ(CaptureOutput([] { Info_Print("\\a\\1\\"); }), "a" + std::string(19, ' ') + "1\n");
}

} // namespace
