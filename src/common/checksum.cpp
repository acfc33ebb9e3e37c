/*
 * Computes a table-driven 16-bit CRC, an MD4 digest, a 32-bit fold of that digest and a one-byte
 * check of a movement message. The CRC works on a state held by the caller: start it, add bytes in
 * order, read the result. MD4 works on a context that is initialised, updated and then finished by
 * a step that pads through the update function and wipes the context. The movement check runs the
 * message and four bytes derived from the sequence number through the same CRC.
 */
#include "common/checksum.h"

#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace
{

constexpr uint16_t CRC_POLYNOMIAL = 0x1021;

// Entry i is what byte i leaves after eight shifts, top bit first. For i = 1 seven shifts carry
// the bit to 0x8000, and the eighth drops it and XORs in 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; i++) {
        uint16_t value = uint16_t(i << 8);
        for (int bit = 0; bit < 8; bit++)
            value =
                (value & 0x8000) ? uint16_t((value << 1) ^ CRC_POLYNOMIAL) : uint16_t(value << 1);
        table[size_t(i)] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc_table = MakeCrcTable();
static_assert(crc_table[1] == 0x1021 && crc_table[255] == 0x1EF0);

// MD4 (RFC 1320): four chaining words, the message length in bits, one block.
struct md4_context_t {
    uint32_t state[4];
    uint32_t count[2]; // bits, low half first
    uint8_t buffer[64];
};

inline uint32_t RotateLeft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z)
{
    return (x & y) | (x & z) | (y & z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z)
{
    return x ^ y ^ z;
}

void MD4_Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = ReadU32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    static constexpr int round1_shifts[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; i++) {
        uint32_t t = a + F(b, c, d) + x[i];
        // The registers move round one place per step; after 16 steps, a multiple of four, each is
        // back in its own role for the next round and the final additions.
        a = d, d = c, c = b, b = RotateLeft(t, round1_shifts[i % 4]);
    }
    static constexpr int round2_order[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int round2_shifts[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; i++) {
        uint32_t t = a + G(b, c, d) + x[round2_order[i]] + 0x5A827999u;
        a = d, d = c, c = b, b = RotateLeft(t, round2_shifts[i % 4]);
    }
    static constexpr int round3_order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static constexpr int round3_shifts[4] = {3, 9, 11, 15};
    for (int i = 0; i < 16; i++) {
        uint32_t t = a + H(b, c, d) + x[round3_order[i]] + 0x6ED9EBA1u;
        a = d, d = c, c = b, b = RotateLeft(t, round3_shifts[i % 4]);
    }

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof(x));
}

void MD4_Init(md4_context_t *context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
}

void MD4_Update(md4_context_t *context, const uint8_t *input, uint32_t length)
{
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    uint32_t low = context->count[0] + (length << 3);
    if (low < context->count[0]) context->count[1]++;
    context->count[0] = low;
    // These are the top three bits of the length, lost by the shift above: a length of 0x20000000
    // adds 0 to the low word and 1 here.
    context->count[1] += length >> 29;

    uint32_t part = 64 - index;
    uint32_t i = 0;
    // With 60 bytes waiting and 10 arriving, part is 4: four bytes complete the block, no whole
    // block follows, and the last six go to the buffer at index 0.
    if (length >= part) {
        memcpy(context->buffer + index, input, part);
        MD4_Transform(context->state, context->buffer);
        for (i = part; i + 63 < length; i += 64)
            MD4_Transform(context->state, input + i);
        index = 0;
    }
    if (length > i) memcpy(context->buffer + index, input + i, length - i);
}

void MD4_Final(md4_context_t *context, uint8_t digest[MD4_DIGEST_SIZE])
{
    // The length is saved before padding, because MD4_Update counts the padding too.
    uint8_t bits[8];
    WriteU32(bits, context->count[0]);
    WriteU32(bits + 4, context->count[1]);

    // Pad to 56 bytes modulo 64: one 0x80 byte, then zeros; then the bit count.
    static const uint8_t padding[64] = {0x80};
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // At least one byte is added: index 55 gives 1, index 56 gives 64, and index 60 gives 60,
    // ending at 120, which is 56 modulo 64.
    uint32_t pad_length = index < 56 ? 56 - index : 120 - index;
    MD4_Update(context, padding, pad_length);
    MD4_Update(context, bits, 8);

    for (int i = 0; i < 4; i++)
        WriteU32(digest + 4 * i, context->state[i]);
    memset(context, 0, sizeof(*context));
}

} // namespace

void CRC16_Start(uint16_t *state)
{
    *state = 0xFFFF;
}

// The top byte of the state XORed with the input picks the table entry; from 0xFFFF a zero byte
// picks entry 255 and gives 0xFF00 ^ 0x1EF0 = 0xE1F0.
void CRC16_Add(uint16_t *state, uint8_t byte)
{
    *state = uint16_t((*state << 8) ^ crc_table[((*state >> 8) ^ byte) & 0xFF]);
}

uint16_t CRC16_Result(uint16_t state)
{
    return state;
}

uint16_t CRC16_Block(const uint8_t *bytes, int32_t length)
{
    uint16_t state;
    CRC16_Start(&state);
    for (int32_t i = 0; i < length; i++)
        CRC16_Add(&state, bytes[i]);
    return CRC16_Result(state);
}

void COM_MD4Digest(const uint8_t *bytes, int32_t length, uint8_t digest[MD4_DIGEST_SIZE])
{
    md4_context_t context;
    MD4_Init(&context);
    if (length > 0) MD4_Update(&context, bytes, uint32_t(length));
    MD4_Final(&context, digest);
}

uint32_t COM_BlockDigest32(const uint8_t *bytes, int32_t length)
{
    uint8_t digest[MD4_DIGEST_SIZE];
    COM_MD4Digest(bytes, length, digest);
    return ReadU32(digest) ^ ReadU32(digest + 4) ^ ReadU32(digest + 8) ^ ReadU32(digest + 12);
}

uint8_t COM_MoveCheckByte(const uint8_t *bytes, int32_t length, int32_t sequence)
{
    constexpr int MAX_CHECKED = 60;
    // Bytes past the first 60 do not affect the result; 60 and the four added below fill work
    // exactly.
    if (length > MAX_CHECKED) length = MAX_CHECKED;
    if (length < 0) length = 0;

    uint8_t work[MAX_CHECKED + 4];
    if (length > 0) memcpy(work, bytes, size_t(length));

    // Four consecutive table bytes always exist from this index.
    uint32_t unsigned_sequence = uint32_t(sequence);
    // The unsigned remainder keeps the index valid for a negative sequence. Sequence 1021 (0x3FD)
    // starts at index 1, XORs 0xFD into the first byte and 0x03 into the third.
    const uint8_t *p = move_check_table + unsigned_sequence % (MOVE_CHECK_TABLE_SIZE - 4);
    work[length] = uint8_t(p[0] ^ (unsigned_sequence & 0xFF));
    work[length + 1] = p[1];
    work[length + 2] = uint8_t(p[2] ^ ((unsigned_sequence >> 8) & 0xFF));
    work[length + 3] = p[3];

    return uint8_t(CRC16_Block(work, length + 4) & 0xFF);
}
