// The key file: its format, the key builders and the hexadecimal coding.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

#include "support/case_names.h"
#include <sstream>
#include <string>
#include <vector>

#include "common/args.h"
#include "key_generator.h"
#include "net/hex_text.h"
#include "net/key_material.h"
#include "net/verification.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "support/key_files.h"
#include "support/server_process.h"
#include "sys/error.h"

namespace
{

TEST(HexText, BytesBecomeUpperCasePairsMostSignificantFirst)
{
    const uint8_t bytes[] = {0x00, 0x0a, 0xab, 0xff, 0x10};
    // Two digits for each of the five bytes, plus the terminating zero.
    char text[11];
    Verify_HexEncode(text, bytes, 5);
    EXPECT_STREQ(text, "000AABFF10");

    uint8_t back[5] = {};
    // The length passed in counts characters, while the result counts bytes. Digits of either case
    // are accepted.
    EXPECT_EQ(Verify_HexDecode(back, "000aabFF10", 10), 5);
    EXPECT_EQ(memcmp(back, bytes, 5), 0);
}

TEST(HexText, OddCountsAndForeignCharactersDecodeNoFurther)
{
    // The filler shows which bytes the decoder has written.
    uint8_t out[4] = {9, 9, 9, 9};
    // An odd count is refused as a whole: even the three complete pairs at the front are not
    // written.
    EXPECT_EQ(Verify_HexDecode(out, "0102030", 7), 0);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(Verify_HexDecode(out, "g1020304", 8), 0);
    // Decoding stops at the first bad pair but keeps what came before it, so the result is 2 and
    // the third byte still holds the filler.
    EXPECT_EQ(Verify_HexDecode(out, "0102xx04", 8), 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 9);
}

// A key file with every item; tables of 300 bytes whose entry i is i modulo 256.
std::string HandMadeKeyFile(uint32_t seed_a, uint32_t multiplier)
{
    std::ostringstream out;
    std::string table;
    char pair[3];
    // 300 entries are more than a byte can number, so entry 256 starts again at 0. A length that
    // is no power of two also tells a true modulo from a bit mask.
    for (int i = 0; i < 300; i++) {
        snprintf(pair, sizeof(pair), "%02x", i & 255);
        table += pair;
    }
    out << "# hand-made\n\n   # indented comment\nseed_a " << seed_a << "\nseed_b 0x7\n";
    out << "order_a";
    for (int g = 0; g < 32; g++)
        out << ' ' << g;
    out << "\norder_b";
    for (int g = 31; g >= 0; g--)
        out << ' ' << g;
    out << '\n';
    // The fields are the generator's number, its multiplier, the key byte it writes and its table.
    // Positions run backwards, so generator 0 writes byte 31.
    for (int g = 0; g < 32; g++)
        out << "generator " << g << ' ' << multiplier << ' ' << (31 - g) << ' ' << table << '\n';
    // The last checksum is the largest 32-bit value and the modulus is the largest one allowed, so
    // both upper limits are read successfully here.
    out << "build_checksums 1 2 3 4 5 6 7 0xFFFFFFFF\nend_multiplier 3\nend_modulus 32768\n";
    return out.str();
}

// Uses EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
// value. After a failure the caller therefore goes on with whatever the parser left.
key_material_t Parse(const std::string &text, key_file_error_t *error = nullptr)
{
    key_material_t material;
    key_file_error_t ignored;
    EXPECT_TRUE(Key_ParseText(text.data(), text.size(), &material, error ? error : &ignored))
        << (error ? error->message : ignored.message);
    return material;
}

TEST(KeyMaterial, HandMadeFileReadsAsWritten)
{
    key_material_t m = Parse(HandMadeKeyFile(5, 3));
    EXPECT_EQ(m.seed_a, 5u);
    EXPECT_EQ(m.seed_b, 7u);
    EXPECT_EQ(m.order_b[0], 31);
    // 31 - 4 = 27.
    EXPECT_EQ(m.generators[4].position, 27);
    EXPECT_EQ(m.generators[4].table_length, 300);
    // Entry 257 holds 257 modulo 256.
    EXPECT_EQ(m.generators[4].table[257], 1);
    EXPECT_EQ(m.build_checksums[7], 0xffffffffu);
    EXPECT_EQ(m.end_modulus, 32768u);
    EXPECT_TRUE(Key_ChecksumAccepted(&m, 0xffffffffu));
    // The list holds 1 to 7 and 0xffffffff, so 8 is the nearest value that is missing.
    EXPECT_FALSE(Key_ChecksumAccepted(&m, 8));
}

TEST(KeyMaterial, BuilderKeepsTheLow31BitsOfEachState)
{
    // 0x40000000 * 2 wraps to bit 31 alone, which the builder drops: state 0, entry 0
    // (keeping bit 31 would pick entry 2147483648 mod 300 = 248).
    key_material_t m = Parse(HandMadeKeyFile(0x40000000, 2));
    uint8_t key[KEY_BYTES];
    // The filler differs from the expected zeros, so a byte that Key_Build never wrote would show
    // up.
    memset(key, 0xee, sizeof(key));
    // The flag picks the builder: false for A, which follows order_a, and true for B, which
    // follows order_b.
    Key_Build(&m, false, key);
    for (int i = 0; i < KEY_BYTES; i++)
        EXPECT_EQ(key[i], 0) << i;
}

TEST(KeyMaterial, BuildersFollowTheirOrderAndPositions)
{
    key_material_t m = Parse(HandMadeKeyFile(5, 3));
    uint8_t a[KEY_BYTES], b[KEY_BYTES];
    Key_Build(&m, false, a);
    Key_Build(&m, true, b);
    // Builder A calls generator g as call g (state 5 * 3^(g+1)), writing byte 31 - g.
    uint64_t state = 5;
    // The state modulo the table length picks the entry, and entry i holds i modulo 256. For g = 3
    // the state is 5 * 81 = 405, so byte 28 is 105.
    for (int g = 0; g < 32; g++) {
        // The remainder by 2^31 is the same as keeping the low 31 bits. The product is formed in
        // 64 bits, so it cannot overflow before that.
        state = state * 3 % 0x80000000ull;
        EXPECT_EQ(a[31 - g], state % 300 % 256) << g;
    }
    // Builder B calls generator 31 first, starting at 7: its first call writes byte 0.
    EXPECT_EQ(b[0], 21);
}

struct BadKeyFile {
    const char *name;
    const char *replace_prefix; // the first line beginning with this is replaced ...
    std::string with;           // ... by this text (empty: the line is removed)
    int line;                   // the line the fault is reported on (0: none)
    const char *message;
};

class KeyFileErrors : public ::testing::TestWithParam<BadKeyFile>
{
};

// Swaps or removes the first line that starts with the prefix and stores its number, counted from
// 1 with comments and blank lines included. When no line matches, the text comes back unchanged
// and the number is not touched.
std::string ReplaceLine(const std::string &text, const std::string &prefix, const std::string &with,
                        int *line_number)
{
    std::istringstream in(text);
    std::string line, out;
    bool done = false;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        // Searching backwards from position 0 can only match at the start of the line, which makes
        // this a "starts with" test.
        if (!done && line.rfind(prefix, 0) == 0) {
            done = true;
            *line_number = number;
            if (!with.empty()) out += with + "\n";
            continue;
        }
        out += line + "\n";
    }
    return out;
}

TEST_P(KeyFileErrors, NameTheLineAndTheFault)
{
    const BadKeyFile &c = GetParam();
    int replaced = 0;
    std::string text = ReplaceLine(HandMadeKeyFile(5, 3), c.replace_prefix, c.with, &replaced);
    key_material_t material;
    key_file_error_t error;
    EXPECT_FALSE(Key_ParseText(text.data(), text.size(), &material, &error));
    EXPECT_EQ(error.line, c.line ? replaced : 0);
    EXPECT_STREQ(error.message, c.message);
    // A refused file leaves nothing of itself behind.
    EXPECT_EQ(material.seed_a, 0u);
    // Entry 1 is checked because the file's table holds 1 there; entry 0 would be zero even if the
    // table had been stored.
    EXPECT_EQ(material.generators[0].table[1], 0);
}

// 600 digits make 300 bytes, a valid table, for cases whose fault lies elsewhere on the line.
const std::string kTable(600, 'a');

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFileErrors,
    ::testing::Values(
        BadKeyFile{"Unknown", "seed_b", std::string("seed_c 7"), 1, "unknown item"},
        BadKeyFile{"Missing", "end_modulus", "", 0, "missing end_modulus"},
        BadKeyFile{"MissingGenerator", "generator 9 ", "", 0, "missing generator 9"},
        BadKeyFile{"Twice", "seed_b", "seed_a 7", 1, "seed_a given twice"},
        BadKeyFile{"ModulusTooLarge", "end_modulus", "end_modulus 32769", 1,
                   "end_modulus: a number outside 1..32768"},
        BadKeyFile{"ModulusZero", "end_modulus", "end_modulus 0", 1,
                   "end_modulus: a number outside 1..32768"},
        BadKeyFile{"Beyond32Bits", "seed_b", "seed_b 0x100000000", 1,
                   "seed_b: not a 32-bit decimal or 0x hexadecimal number"},
        BadKeyFile{"NotANumber", "seed_b", "seed_b -1", 1,
                   "seed_b: not a 32-bit decimal or 0x hexadecimal number"},
        BadKeyFile{"ShortList", "build_checksums", "build_checksums 1 2 3", 1,
                   "build_checksums needs 8 numbers"},
        BadKeyFile{"LongList", "build_checksums", "build_checksums 1 2 3 4 5 6 7 8 9", 1,
                   "build_checksums takes 8 numbers"},
        BadKeyFile{"OrderRepeats", "order_a",
                   "order_a 0 0 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 "
                   "27 28 29 30 31",
                   1, "order_a is not a permutation of 0..31"},
        BadKeyFile{
            "OrderOutOfRange", "order_b",
            "order_b 32 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 "
            "27 28 29 30 31",
            1, "order_b: a number outside 0..31"},
        BadKeyFile{"OddTable", "generator 3 ", "generator 3 3 28 abc", 1,
                   "generator 3: table of odd length"},
        BadKeyFile{"SmallTable", "generator 3 ", "generator 3 3 28 " + std::string(510, '0'), 1,
                   "generator 3: table of 255 bytes, not 256..2048"},
        BadKeyFile{"LargeTable", "generator 3 ", "generator 3 3 28 " + std::string(4098, '0'), 1,
                   "generator 3: table of 2049 bytes, not 256..2048"},
        BadKeyFile{"TableNotHex", "generator 3 ", "generator 3 3 28 " + kTable + "zz", 1,
                   "generator 3: the table holds a character that is not a hexadecimal digit"},
        BadKeyFile{"PositionOutOfRange", "generator 3 ", "generator 3 3 32 " + kTable, 1,
                   "generator 3: a position outside 0..31"},
        BadKeyFile{"PositionsRepeat", "generator 3 ", "generator 3 3 0 " + kTable, 0,
                   "generator positions are not 0..31 each once"},
        BadKeyFile{"NoSuchGenerator", "generator 3 ", "generator 32 3 28 " + kTable, 1,
                   "generator 32: only 0..31 exist"}),
    CaseName());

// Gives each test its own directory and a key path in it; the file does not exist until a test
// creates it.
class KeyFileAtStartUp : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        dir_ = MakeTempDirectory();
        path_ = dir_ + "/keys.txt";
    }
    void TearDown() override
    {
        // Loaded keys outlive the test that loaded them, so they are dropped here; the
        // missing-file test relies on starting with none.
        Verify_Reset();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_, path_;
};

TEST_F(KeyFileAtStartUp, MalformedFileStopsWithFileLineAndFault)
{
    Test_WriteTextFile(path_, "seed_a 1\nseed_b twelve\n");
    EXPECT_FATAL_OUTPUT(Verify_LoadKeyFile(path_.c_str()),
                        "ERROR: SV_Error: Key file " + path_ +
                            ", line 2: seed_b: not a 32-bit decimal or 0x hexadecimal number\n");
    // A missing item has no line, so the message leaves out the line part. With everything
    // missing, seed_a is the one named.
    Test_WriteTextFile(path_, "# nothing\n");
    EXPECT_FATAL_OUTPUT(Verify_LoadKeyFile(path_.c_str()),
                        "ERROR: SV_Error: Key file " + path_ + ": missing seed_a\n");
}

TEST_F(KeyFileAtStartUp, AFileThatExistsButCannotBeReadStopsWithTheSystemsReason)
{
    // What the server's user may not read: as root, every permission passes,
    // so the faults are made from paths that no user can read.
    std::filesystem::create_directory(path_); // opens, but reading fails
    EXPECT_FATAL_OUTPUT(Verify_LoadKeyFile(path_.c_str()),
                        "ERROR: SV_Error: Key file " + path_ +
                            ": cannot be read: Is a directory\n");
    std::string through_file = dir_ + "/plain/keys.txt";
    // A regular file used as a directory makes the open fail with "Not a directory".
    Test_WriteTextFile(dir_ + "/plain", "x\n");
    EXPECT_FATAL_OUTPUT(Verify_LoadKeyFile(through_file.c_str()),
                        "ERROR: SV_Error: Key file " + through_file +
                            ": cannot be opened: Not a directory\n");
    std::string loop = dir_ + "/loop";
    // The link points to itself, so following it never ends and the system gives up.
    std::filesystem::create_symlink(loop, loop);
    EXPECT_FATAL_OUTPUT(Verify_LoadKeyFile(loop.c_str()),
                        "ERROR: SV_Error: Key file " + loop +
                            ": cannot be opened: Too many levels of symbolic links\n");
    if (geteuid() != 0) {
        Test_WriteTextFile(dir_ + "/locked", "seed_a 1\n");
        // Taking every permission from the file does not hinder the clean-up, since deleting needs
        // write access to the directory, not to the file.
        std::filesystem::permissions(dir_ + "/locked", std::filesystem::perms::none);
        EXPECT_FATAL_OUTPUT(Verify_LoadKeyFile((dir_ + "/locked").c_str()),
                            "ERROR: SV_Error: Key file " + dir_ +
                                "/locked: cannot be opened: Permission denied\n");
    }
}

TEST_F(KeyFileAtStartUp, MissingFileIsOneLineAndNoKeys)
{
    // Only a file that does not exist lets the server go on; the faults in the tests above end it.
    std::string out = CaptureOutput([&] { Verify_LoadKeyFile(path_.c_str()); });
    EXPECT_EQ(out, "No key file " + path_ + ": no client can be verified.\n");
    EXPECT_FALSE(Verify_HaveKeys());
}

TEST_F(KeyFileAtStartUp, FileReadableByOthersIsWarnedAboutAndNeverShown)
{
    key_material_t m = Test_FreshKeys();
    // The read bits for group and others bring the warning, but the keys are loaded all the same.
    Test_WriteKeyFile(path_, m, 0644);
    std::string out = CaptureOutput([&] { Verify_LoadKeyFile(path_.c_str()); });
    // The whole output is compared, so any key material printed along with the warning would fail
    // the test.
    EXPECT_EQ(out, "WARNING: key file " + path_ + " is readable by other users.\n");
    EXPECT_TRUE(Verify_HaveKeys());

    Test_WriteKeyFile(path_, m, 0600);
    out = CaptureOutput([&] { Verify_LoadKeyFile(path_.c_str()); });
    EXPECT_EQ(out, "");
    uint8_t built[KEY_BYTES], expected[KEY_BYTES];
    // Builds from the material that was loaded, and must agree with builder B run directly on the
    // material that was written.
    Verify_BuildKeyB(built);
    Key_Build(&m, true, expected);
    EXPECT_EQ(memcmp(built, expected, KEY_BYTES), 0);
}

TEST_F(KeyFileAtStartUp, KeyFileSwitchNamesTheFile)
{
    Test_WriteKeyFile(path_, Test_FreshKeys());
    const char *argv[] = {"korvath-server", "-keyfile", path_.c_str()};
    COM_InitArgs(3, argv);
    CaptureOutput([] { Verify_Init(); });
    EXPECT_TRUE(Verify_HaveKeys());
    // Takes the switch away again, or a later Verify_Init in this process would look for a file
    // that TearDown has deleted.
    COM_InitArgs(0, nullptr);
}

TEST(DatagramHash, SignedBytesFromTheEndWrappingThenUnsignedModulus)
{
    std::string dir = MakeTempDirectory();
    std::string text = HandMadeKeyFile(5, 3);
    // 17 is the length of the replaced text. The modulus has to change because 32768 divides 2^32
    // and would hide whether the sum wraps to 32 bits first.
    text.replace(text.find("end_modulus 32768"), 17, "end_modulus 1000");
    Test_WriteTextFile(dir + "/keys.txt", text);
    CaptureOutput([&] { Verify_LoadKeyFile((dir + "/keys.txt").c_str()); });
    // h = 2; h = 2*3 + (-1) = 5; h = 5*3 + 1 = 16.
    const uint8_t two[] = {1, 0xff};
    // The hash starts from the length and takes the last byte first, multiplying by the file's
    // end_multiplier of 3 before adding each byte.
    EXPECT_EQ(Verify_DatagramHash(two, 2), 16u);
    // 1*3 - 128 wraps to 4294967171, which is 171 modulo 1000.
    const uint8_t one[] = {0x80};
    EXPECT_EQ(Verify_DatagramHash(one, 1), 171u);
    EXPECT_EQ(Verify_DatagramHash(one, 0), 0u);
    // With a negative length no byte is read and the start value is the result: 4294967292 modulo
    // 1000 is 292.
    EXPECT_EQ(Verify_DatagramHash(one, -4), uint32_t(-4) % 1000u);
    // This test has no fixture, so it drops the keys and the directory itself.
    Verify_Reset();
    std::filesystem::remove_all(dir);
}

TEST(KeyGenerator, FreshMaterialReadsBackAndBuildsTheSameKeys)
{
    key_material_t m = Test_FreshKeys();
    std::string text = Key_FormatText(m);
    key_material_t back = Parse(text);
    uint8_t a1[KEY_BYTES], a2[KEY_BYTES];
    Key_Build(&m, false, a1);
    Key_Build(&back, false, a2);
    EXPECT_EQ(memcmp(a1, a2, KEY_BYTES), 0);
    // Compares the whole struct, so the unused end of each table must match as well, not just the
    // entries in use.
    EXPECT_EQ(memcmp(&m, &back, sizeof(m)), 0);
    // A second call must give different material, which a generator with a fixed seed would not.
    key_material_t other = Test_FreshKeys();
    EXPECT_NE(memcmp(&m, &other, sizeof(m)), 0);
}

} // namespace
