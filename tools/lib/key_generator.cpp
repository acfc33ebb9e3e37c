#include "key_generator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/hex_text.h"
#include "net/verification_cipher.h"

namespace
{

uint32_t RandomBelow(uint32_t bound)
{
    // Rejection keeps every value equally likely.
    uint32_t limit = 0xffffffffu - 0xffffffffu % bound;
    uint32_t value;
    do
        gcry_randomize(&value, sizeof(value), GCRY_STRONG_RANDOM);
    while (value >= limit);
    return value % bound;
}

void Shuffle(uint8_t *values)
{
    for (int i = 0; i < KEY_GENERATORS; i++)
        values[i] = uint8_t(i);
    for (int i = KEY_GENERATORS - 1; i > 0; i--) {
        int j = int(RandomBelow(uint32_t(i + 1)));
        uint8_t t = values[i];
        values[i] = values[j];
        values[j] = t;
    }
}

// A state of 0 would stay 0 and an even multiplier would empty it: seeds are
// non-zero and multipliers odd.
uint32_t NonZero()
{
    return 1 + RandomBelow(0x7fffffffu);
}

} // namespace

bool Key_Generate(key_material_t *m)
{
    if (!Verify_StartCipherLibrary()) return false;
    memset(m, 0, sizeof(*m));
    m->seed_a = NonZero();
    m->seed_b = NonZero();
    Shuffle(m->order_a);
    Shuffle(m->order_b);
    uint8_t positions[KEY_GENERATORS];
    Shuffle(positions);
    for (int g = 0; g < KEY_GENERATORS; g++) {
        key_generator_t &generator = m->generators[g];
        gcry_randomize(&generator.multiplier, sizeof(generator.multiplier), GCRY_STRONG_RANDOM);
        generator.multiplier |= 1;
        generator.position = positions[g];
        generator.table_length =
            KEY_TABLE_MIN + int(RandomBelow(KEY_TABLE_MAX - KEY_TABLE_MIN + 1));
        gcry_randomize(generator.table, size_t(generator.table_length), GCRY_STRONG_RANDOM);
    }
    gcry_randomize(m->build_checksums, sizeof(m->build_checksums), GCRY_STRONG_RANDOM);
    m->end_multiplier = NonZero() | 1;
    m->end_modulus = 1 + RandomBelow(END_MODULUS_MAX);
    return true;
}

std::string Key_FormatText(const key_material_t &m)
{
    std::string text = "# Key material of verified clients. Keep it private (mode 0600).\n";
    char line[64];
    auto number = [&](const char *name, uint32_t value) {
        snprintf(line, sizeof(line), "%s 0x%08X\n", name, value);
        text += line;
    };
    auto list = [&](const char *name, const auto *values, int count) {
        text += name;
        for (int i = 0; i < count; i++) {
            snprintf(line, sizeof(line), " %u", unsigned(values[i]));
            text += line;
        }
        text += "\n";
    };
    number("seed_a", m.seed_a);
    number("seed_b", m.seed_b);
    list("order_a", m.order_a, KEY_GENERATORS);
    list("order_b", m.order_b, KEY_GENERATORS);
    // Two hex digits for each table byte and a closing zero, enough for the longest table.
    char digits[2 * KEY_TABLE_MAX + 1];
    for (int g = 0; g < KEY_GENERATORS; g++) {
        const key_generator_t &generator = m.generators[g];
        // Holds only the short front of the line; the table's digits are appended separately, as
        // they may not fit in 64 characters.
        snprintf(line, sizeof(line), "generator %i 0x%08X %i ", g, generator.multiplier,
                 generator.position);
        Verify_HexEncode(digits, generator.table, generator.table_length);
        text += line;
        text += digits;
        text += "\n";
    }
    memset(digits, 0, sizeof(digits));
    list("build_checksums", m.build_checksums, BUILD_CHECKSUMS);
    number("end_multiplier", m.end_multiplier);
    snprintf(line, sizeof(line), "end_modulus %u\n", m.end_modulus);
    text += line;
    return text;
}

bool Key_WriteFile(const std::string &path, const key_material_t &material, std::string *error)
{
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot create " + temporary + ": " + strerror(errno);
        return false;
    }
    std::string text = Key_FormatText(material);
    bool written = fchmod(fd, 0600) == 0;
    for (size_t at = 0; written && at < text.size();) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            written = false;
        else
            at += size_t(n);
    }
    if (written) written = fsync(fd) == 0;
    int saved = errno;
    memset(text.data(), 0, text.size());
    if (close(fd) != 0) written = false;
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    if (written) saved = errno;
    unlink(temporary.c_str());
    *error = "cannot write " + path + ": " + strerror(saved);
    return false;
}
