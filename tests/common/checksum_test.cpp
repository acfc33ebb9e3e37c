/*
 * Checks the CRC-16, the MD4 digest with its 32-bit fold, and the check byte computed over a move
 * message. The lower layers are pinned to known values first. The check-byte tests then build the
 * expected work buffer by hand from move_check_table and run it through CRC16_Block, so they rely
 * on the table and CRC tests passing. Nothing here keeps state between tests.
 */
#include "common/checksum.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

const uint8_t *Bytes(const char *text)
{
    return reinterpret_cast<const uint8_t *>(text);
}
int32_t Length(const char *text)
{
    return int32_t(strlen(text));
}

TEST(Crc16, PublishedCheckValues)
{
    EXPECT_EQ(CRC16_Block(Bytes("123456789"), 9), 0x29B1);
    EXPECT_EQ(CRC16_Block(Bytes("abc"), 3), 0x514A);
    // No bytes leave the start value 0xFFFF unchanged, so there is no final XOR; a null pointer is
    // accepted with length 0.
    EXPECT_EQ(CRC16_Block(nullptr, 0), 0xFFFF);
}

TEST(Crc16, StepsMatchTheBlockForm)
{
    const char *text = "The quick brown fox";
    uint16_t state;
    CRC16_Start(&state);
    EXPECT_EQ(state, 0xFFFF);
    for (const char *p = text; *p; p++)
        CRC16_Add(&state, uint8_t(*p));
    EXPECT_EQ(CRC16_Result(state), CRC16_Block(Bytes(text), Length(text)));
}

// Computes the expected 32-bit digest from a printed MD4 digest: the 16 bytes are read as four
// words, lowest byte first, and XORed together. The text must hold at least 32 hex digits.
uint32_t Fold(const std::string &hex)
{
    uint8_t digest[16];
    for (int i = 0; i < 16; i++)
        digest[i] = uint8_t(std::stoi(hex.substr(size_t(2 * i), 2), nullptr, 16));
    uint32_t folded = 0;
    for (int w = 0; w < 4; w++)
        folded ^= uint32_t(digest[4 * w]) | uint32_t(digest[4 * w + 1]) << 8 |
                  uint32_t(digest[4 * w + 2]) << 16 | uint32_t(digest[4 * w + 3]) << 24;
    return folded;
}

std::string Hex(const uint8_t digest[16])
{
    // 32 digits and a zero. Each snprintf writes two digits and a zero that the next one
    // overwrites; the last zero lands in text[32].
    char text[33];
    for (int i = 0; i < 16; i++)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// The test suite of RFC 1320; the 62- and 80-byte messages cross block boundaries.
TEST(BlockDigest, Rfc1320MessagesAndTheirFold)
{
    struct {
        const char *message;
        const char *digest;
    } cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        uint8_t digest[MD4_DIGEST_SIZE];
        COM_MD4Digest(Bytes(c.message), Length(c.message), digest);
        EXPECT_EQ(Hex(digest), c.digest);
        EXPECT_EQ(COM_BlockDigest32(Bytes(c.message), Length(c.message)), Fold(c.digest));
    }
    // The four words of the empty message's digest, written out by hand: 31d6cfe0 read lowest byte
    // first is 0xE0CFD631. This checks the fold without using Fold.
    EXPECT_EQ(COM_BlockDigest32(nullptr, 0), 0xE0CFD631u ^ 0x31E96AD1u ^ 0xD7593CB7u ^ 0xC089C0E0u);
}

// Lengths around the 56-byte padding limit and the 64-byte block: a digest
// of a buffer must not depend on bytes past its length.
TEST(BlockDigest, IgnoresBytesPastTheLength)
{
    // The buffers differ in every byte past the length. At 130 bytes, even the longest case, 128,
    // leaves two differing bytes behind it.
    std::vector<uint8_t> a(130, 0x11), b(130, 0xEE);
    for (int length : {55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        for (int i = 0; i < length; i++)
            a[size_t(i)] = b[size_t(i)] = uint8_t(i * 7);
        EXPECT_EQ(COM_BlockDigest32(a.data(), length), COM_BlockDigest32(b.data(), length))
            << length;
        // One byte less must change the digest, which shows that the last byte and the length are
        // really taken in.
        EXPECT_NE(COM_BlockDigest32(a.data(), length), COM_BlockDigest32(a.data(), length - 1))
            << length;
    }
}

TEST(MoveCheckTable, FollowsTheGeneratorRule)
{
    EXPECT_EQ(move_check_table[0], 0xB5);
    EXPECT_EQ(move_check_table[1], 0x97);
    EXPECT_EQ(move_check_table[2], 0x1A);
    EXPECT_EQ(move_check_table[3], 0x90);
    EXPECT_EQ(move_check_table[1023], 0x7A);

    uint32_t x = 0x4B56;
    for (int i = 0; i < MOVE_CHECK_TABLE_SIZE; i++) {
        // The product wraps at 32 bits and the top byte becomes the entry. The first step gives
        // 33115933373, which wraps to 0xB5DD0ABD, so entry 0 is 0xB5.
        x = x * 1664525u + 1013904223u;
        ASSERT_EQ(move_check_table[i], uint8_t(x >> 24)) << "entry " << i;
    }
}

TEST(MoveCheckByte, AppendsFourTableBytesMixedWithTheSequence)
{
    const uint8_t message[3] = {1, 2, 3};
    // 1025 % 1020 = 5: table bytes 5..8, the first XORed with 0x01, the third with 0x04.
    const uint8_t *t = move_check_table + 5;
    const uint8_t work[7] = {1, 2, 3, uint8_t(t[0] ^ 0x01), t[1], uint8_t(t[2] ^ 0x04), t[3]};
    // 1025 is 0x0401, which gives the low byte 0x01 and the next byte 0x04. The result is the low
    // byte of the CRC over message and table bytes together.
    EXPECT_EQ(COM_MoveCheckByte(message, 3, 1025), uint8_t(CRC16_Block(work, 7)));

    // Sequence 5 picks the same table bytes but mixes in other sequence bits.
    const uint8_t work5[7] = {1, 2, 3, uint8_t(t[0] ^ 0x05), t[1], t[2], t[3]};
    EXPECT_EQ(COM_MoveCheckByte(message, 3, 5), uint8_t(CRC16_Block(work5, 7)));
}

TEST(MoveCheckByte, OnlyTheFirstSixtyBytesCount)
{
    std::vector<uint8_t> message(75);
    for (size_t i = 0; i < message.size(); i++)
        message[i] = uint8_t(i * 13 + 1);
    // 1019 is the largest table offset and 1020 wraps back to 0; -1 covers the unsigned reading.
    for (int32_t sequence : {0, 7, 1019, 1020, 123456, -1}) {
        EXPECT_EQ(COM_MoveCheckByte(message.data(), 75, sequence),
                  COM_MoveCheckByte(message.data(), 60, sequence))
            << sequence;
    }
}

TEST(MoveCheckByte, NegativeSequenceIsTakenAsUnsigned)
{
    // 0xFFFFFFFF % 1020 = 255; low byte 0xFF and bits 8..15 0xFF.
    const uint8_t *t = move_check_table + 255;
    // A signed remainder would be -1 and point before the table, so the sequence has to be
    // converted before the modulo.
    const uint8_t work[4] = {uint8_t(t[0] ^ 0xFF), t[1], uint8_t(t[2] ^ 0xFF), t[3]};
    EXPECT_EQ(COM_MoveCheckByte(nullptr, 0, -1), uint8_t(CRC16_Block(work, 4)));
}

} // namespace
