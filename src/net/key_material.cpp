/*
 * Reads key material from a text file, checks it in full, and computes keys, datagram hashes and
 * checksum tests from it. The file is read into memory and split into lines; a parser takes one
 * item per line, writes it straight into the caller's structure, and at the end checks that
 * nothing is missing. When parsing fails the structure is zeroed, so half-read material never
 * stays behind. The functions that use the material only read it and keep no state between calls.
 */
#include "net/key_material.h"

#include <cerrno>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "net/hex_text.h"

namespace
{

// One line of the file being parsed, cut into blank-separated words.
struct line_reader_t {
    // The part not yet read is [at, end). The text has no terminating zero at end, so string
    // functions must not be used on it.
    const char *at;
    const char *end;
};

// The carriage return counts as blank so that lines ending in CR LF parse like those ending in LF.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The next word of the line into [*word, *word + *length); false at the line's end.
bool NextWord(line_reader_t *line, const char **word, size_t *length)
{
    while (line->at < line->end && IsBlank(*line->at))
        line->at++;
    if (line->at >= line->end) return false;
    *word = line->at;
    while (line->at < line->end && !IsBlank(*line->at))
        line->at++;
    *length = size_t(line->at - *word);
    return true;
}

// A decimal or 0x hexadecimal number that fits in 32 bits.
bool ParseNumber(const char *word, size_t length, uint32_t *out)
{
    int base = 10;
    // The prefix needs at least one digit after it: a bare "0x" stays decimal and is refused at
    // the 'x'.
    if (length > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word += 2;
        length -= 2;
    }
    if (length == 0) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; i++) {
        char c = word[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * uint64_t(base) + uint64_t(digit);
        // Tested after each digit, so value is below 2^32 before the next multiplication by at
        // most 16 and the 64-bit sum cannot wrap, however long the word is.
        if (value > 0xffffffffull) return false;
    }
    *out = uint32_t(value);
    return true;
}

// The lengths are compared first, because word is a slice of the line and a mere prefix such as
// "seed" must not pass for "seed_a".
bool WordIs(const char *word, size_t length, const char *name)
{
    return strlen(name) == length && memcmp(word, name, length) == 0;
}

// Parser for one text: Line is called for each line in order, then Finish once. It stops at the
// first fault, records it in the error structure and returns false; the caller must then discard
// the material, which may be partly filled.
class KeyParser
{
  public:
    KeyParser(key_material_t *material, key_file_error_t *error) : m_(material), error_(error) {}

    bool Line(int number, line_reader_t line)
    {
        line_number_ = number;
        const char *word;
        size_t length;
        // Empty lines and comments are accepted without effect. A '#' opens a comment only as the
        // first word; after a value it is one word too many and the line fails.
        if (!NextWord(&line, &word, &length) || word[0] == '#') return true;
        // The copy stands just after the item's name, which is where Numbers and Generator go on
        // reading.
        line_ = line;
        if (WordIs(word, length, "seed_a")) return Single("seed_a", SEEN_SEED_A, &m_->seed_a);
        if (WordIs(word, length, "seed_b")) return Single("seed_b", SEEN_SEED_B, &m_->seed_b);
        if (WordIs(word, length, "end_multiplier"))
            return Single("end_multiplier", SEEN_END_MULTIPLIER, &m_->end_multiplier);
        // The lower bound of 1 keeps zero out of parsed material, since Key_DatagramHash takes a
        // zero modulus to mean that no material is loaded.
        if (WordIs(word, length, "end_modulus"))
            return Single("end_modulus", SEEN_END_MODULUS, &m_->end_modulus, 1, END_MODULUS_MAX);
        if (WordIs(word, length, "order_a")) return Order("order_a", SEEN_ORDER_A, m_->order_a);
        if (WordIs(word, length, "order_b")) return Order("order_b", SEEN_ORDER_B, m_->order_b);
        if (WordIs(word, length, "build_checksums")) return Checksums();
        if (WordIs(word, length, "generator")) return Generator();
        return Fail("unknown item");
    }

    // Checks what no single line can show: that every item and every generator was given, and that
    // the positions fit together.
    bool Finish()
    {
        line_number_ = 0;
        // Indexed by the enum of seen items, so both lists must keep the same order.
        static const char *const names[] = {"seed_a",     "seed_b",          "order_a",
                                            "order_b",    "build_checksums", "end_multiplier",
                                            "end_modulus"};
        for (int i = 0; i < SEEN_ITEMS; i++)
            if (!(seen_ & (1u << i))) return Fail("missing %s", names[i]);
        for (int g = 0; g < KEY_GENERATORS; g++)
            if (!(generators_seen_ & (1ull << g))) return Fail("missing generator %i", g);
        uint8_t positions[KEY_GENERATORS];
        for (int g = 0; g < KEY_GENERATORS; g++)
            positions[g] = uint8_t(m_->generators[g].position);
        // With each position used once, the 32 steps of Key_Build fill 32 different key bytes and
        // none overwrites another.
        if (!IsPermutation(positions)) return Fail("generator positions are not 0..31 each once");
        return true;
    }

  private:
    // Bit numbers in seen_. SEEN_ITEMS must stay last, as it serves as the count.
    enum {
        SEEN_SEED_A,
        SEEN_SEED_B,
        SEEN_ORDER_A,
        SEEN_ORDER_B,
        SEEN_CHECKSUMS,
        SEEN_END_MULTIPLIER,
        SEEN_END_MODULUS,
        SEEN_ITEMS
    };

    // Returns false in every case, so that a caller can report and leave in one statement.
    bool Fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        error_->line = line_number_;
        va_list args;
        va_start(args, format);
        vsnprintf(error_->message, sizeof(error_->message), format, args);
        va_end(args);
        return false;
    }

    // The bit is set before the values are read. That is enough because a line that fails
    // afterwards ends the whole parse.
    bool MarkSeen(const char *name, int item)
    {
        if (seen_ & (1u << item)) return Fail("%s given twice", name);
        seen_ |= 1u << item;
        return true;
    }

    // Reads count numbers, each within lowest..highest, then the line's end.
    bool Numbers(const char *name, uint32_t *out, int count, uint32_t lowest = 0,
                 uint32_t highest = 0xffffffffu)
    {
        const char *word;
        size_t length;
        for (int i = 0; i < count; i++) {
            if (!NextWord(&line_, &word, &length))
                return Fail("%s needs %i number%s", name, count, count > 1 ? "s" : "");
            if (!ParseNumber(word, length, &out[i]))
                return Fail("%s: not a 32-bit decimal or 0x hexadecimal number", name);
            // The message names the range, never the value: it may be key material.
            if (out[i] < lowest || out[i] > highest)
                return Fail("%s: a number outside %u..%u", name, lowest, highest);
        }
        // A word left over is an error, so a list that is too long is refused instead of being
        // cut.
        if (NextWord(&line_, &word, &length))
            return Fail("%s takes %i number%s", name, count, count > 1 ? "s" : "");
        return true;
    }

    bool Single(const char *name, int item, uint32_t *out, uint32_t lowest = 0,
                uint32_t highest = 0xffffffffu)
    {
        return MarkSeen(name, item) && Numbers(name, out, 1, lowest, highest);
    }

    // Each value must be below 32, as it is used as a shift count; both callers have checked this.
    // 32 values set all 32 bits only if none repeats: a second 5 in place of 7 leaves bit 7 clear.
    static bool IsPermutation(const uint8_t *values)
    {
        uint32_t seen = 0;
        for (int i = 0; i < KEY_GENERATORS; i++)
            seen |= 1u << values[i];
        return seen == 0xffffffffu;
    }

    bool Order(const char *name, int item, uint8_t *order)
    {
        // Read at full width so that the range check comes before the narrowing to a byte;
        // otherwise 256 would turn into 0 and pass.
        uint32_t values[KEY_GENERATORS];
        if (!MarkSeen(name, item) || !Numbers(name, values, KEY_GENERATORS, 0, KEY_GENERATORS - 1))
            return false;
        for (int i = 0; i < KEY_GENERATORS; i++)
            order[i] = uint8_t(values[i]);
        if (!IsPermutation(order)) return Fail("%s is not a permutation of 0..31", name);
        return true;
    }

    bool Checksums()
    {
        return MarkSeen("build_checksums", SEEN_CHECKSUMS) &&
               Numbers("build_checksums", m_->build_checksums, BUILD_CHECKSUMS);
    }

    // Reads number, multiplier, position and a hexadecimal table, the table being one unbroken
    // word. The generator's entry is touched only after the number, the position and the table's
    // length have been checked.
    bool Generator()
    {
        const char *word;
        size_t length;
        uint32_t values[3]; // number, multiplier, position
        for (int i = 0; i < 3; i++) {
            if (!NextWord(&line_, &word, &length))
                return Fail("generator needs a number, a multiplier, a position and a table");
            if (!ParseNumber(word, length, &values[i]))
                return Fail("generator: not a 32-bit decimal or 0x hexadecimal number");
        }
        uint32_t g = values[0];
        if (g >= KEY_GENERATORS) return Fail("generator %u: only 0..31 exist", g);
        if (values[2] >= KEY_BYTES) return Fail("generator %u: a position outside 0..31", g);
        const char *table;
        size_t digits;
        if (!NextWord(&line_, &table, &digits)) return Fail("generator %u has no table", g);
        if (NextWord(&line_, &word, &length)) return Fail("generator %u: text after the table", g);
        if (generators_seen_ & (1ull << g)) return Fail("generator %u given twice", g);
        generators_seen_ |= 1ull << g;
        // Needs its own test: the decoder returns 0 for an odd count, which would be reported
        // below as a bad character.
        if (digits % 2) return Fail("generator %u: table of odd length", g);
        // Must come before decoding, which writes one byte per digit pair and knows no limit of
        // the table. 512 digits, for instance, make 256 bytes.
        if (digits < 2 * KEY_TABLE_MIN || digits > 2 * KEY_TABLE_MAX)
            return Fail("generator %u: table of %zu bytes, not 256..2048", g, digits / 2);
        key_generator_t &generator = m_->generators[g];
        int bytes = int(digits / 2);
        // The decoder stops at the first bad pair, so a count below the expected one means a
        // character that is not a digit.
        if (Verify_HexDecode(generator.table, table, int(digits)) != bytes)
            return Fail("generator %u: the table holds a character that is not a hexadecimal digit",
                        g);
        generator.multiplier = values[1];
        generator.position = int32_t(values[2]);
        generator.table_length = bytes;
        return true;
    }

    key_material_t *m_;
    key_file_error_t *error_;
    line_reader_t line_{};
    int line_number_ = 0;
    uint32_t seen_ = 0;
    uint64_t generators_seen_ = 0;
};

} // namespace

// Parses length bytes of text, which need no terminating zero. On success the material is
// complete; on failure it is all zero and error holds the first fault, with lines counted from 1.
bool Key_ParseText(const char *text, size_t length, key_material_t *material,
                   key_file_error_t *error)
{
    memset(material, 0, sizeof(*material));
    memset(error, 0, sizeof(*error));
    KeyParser parser(material, error);
    const char *end = text + length;
    int number = 0;
    for (const char *at = text; at < end;) {
        const char *line_end = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
        // The last line may lack its newline and then runs to the end of the text.
        if (!line_end) line_end = end;
        number++;
        if (memchr(at, 0, size_t(line_end - at))) {
            error->line = number;
            snprintf(error->message, sizeof(error->message), "a zero byte in the text");
            memset(material, 0, sizeof(*material));
            return false;
        }
        if (!parser.Line(number, line_reader_t{at, line_end})) {
            memset(material, 0, sizeof(*material));
            return false;
        }
        at = line_end + 1;
    }
    if (!parser.Finish()) {
        memset(material, 0, sizeof(*material));
        return false;
    }
    return true;
}

// Tells a missing file from a bad one. Material is written only once the whole file has been read,
// so when opening or reading fails it keeps its former contents; a parse failure zeroes it.
key_file_status_t Key_ReadFile(const char *path, key_material_t *material, key_file_error_t *error)
{
    memset(error, 0, sizeof(*error));
    FILE *file = fopen(path, "rb");
    // Only a file that does not exist is missing; one that exists but cannot
    // be opened (no permission, a path through a file, a loop of links) is a
    // fault to report, not a reason to run on refusing everyone.
    if (!file) {
        if (errno == ENOENT) return KEY_FILE_MISSING;
        snprintf(error->message, sizeof(error->message), "cannot be opened: %s", strerror(errno));
        return KEY_FILE_BAD;
    }
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        text.append(chunk, got);
    // Saved before fclose, which may change errno. EIO stands in when the stream reports an error
    // but errno is 0, so that read_error is nonzero for every failed read.
    int read_error = ferror(file) ? (errno ? errno : EIO) : 0;
    fclose(file);
    memset(chunk, 0, sizeof(chunk));
    if (read_error) {
        memset(text.data(), 0, text.size());
        snprintf(error->message, sizeof(error->message), "cannot be read: %s",
                 strerror(read_error));
        return KEY_FILE_BAD;
    }
    bool parsed = Key_ParseText(text.data(), text.size(), material, error);
    // The text copy holds the key material: wipe it before the memory goes back.
    memset(text.data(), 0, text.size());
    return parsed ? KEY_FILE_OK : KEY_FILE_BAD;
}

// True if the group or all others have read permission: mode 0640 gives true, 0600 false. A path
// that cannot be examined also gives false, so false does not prove that the file exists.
bool Key_FileReadableByOthers(const char *path)
{
    struct stat info {
    };
    if (stat(path, &info) != 0) return false;
    return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

// Each step multiplies the running state by one generator's multiplier, keeps 31 bits and uses the
// remainder by the table length to pick a byte. Seed 5, multiplier 300 and a table of 256 bytes
// give state 1500 and index 220. The state carries over from step to step, so the order of the
// generators changes the key, not only their tables.
void Key_Build(const key_material_t *material, bool builder_b, uint8_t key[KEY_BYTES])
{
    uint32_t state = builder_b ? material->seed_b : material->seed_a;
    const uint8_t *order = builder_b ? material->order_b : material->order_a;
    for (int i = 0; i < KEY_GENERATORS; i++) {
        const key_generator_t &generator = material->generators[order[i] % KEY_GENERATORS];
        state = (state * generator.multiplier) & 0x7fffffffu;
        // Avoids a remainder by zero for a generator without a table; that key byte is then left
        // as the caller had it.
        if (generator.table_length > 0)
            key[generator.position % KEY_BYTES] =
                generator.table[state % uint32_t(generator.table_length)];
    }
}

// Starts from the count and runs from the last byte to the first, wrapping at 32 bits. Bytes are
// taken as signed, so 0xFF subtracts 1. For bytes 1, 2 with multiplier 10 and modulus 100: 2, then
// 22, then 221, result 21.
uint32_t Key_DatagramHash(const key_material_t *material, const uint8_t *bytes, int count)
{
    uint32_t h = uint32_t(count);
    for (int i = count - 1; i >= 0; i--)
        h = h * material->end_multiplier + uint32_t(int8_t(bytes[i]));
    // Without key material the modulus is 0 and no client is ever admitted.
    return material->end_modulus ? h % material->end_modulus : 0;
}

// The order of the list does not matter, and the parser lets a value appear in it more than once.
bool Key_ChecksumAccepted(const key_material_t *material, uint32_t checksum)
{
    for (uint32_t accepted : material->build_checksums)
        if (accepted == checksum) return true;
    return false;
}
