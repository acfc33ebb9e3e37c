// The key file parser over any text, as an operator's key file. A refused
// file has a message and leaves no key material behind; an accepted one
// holds what the verification relies on, and its text as the key generator
// writes it parses back to the same material. The same bytes are then loaded
// as the server loads its key file, whose refusal ends in SV_Error: that is
// wrapped (the link passes --wrap with its mangled name) to jump back here.
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "key_generator.h"
#include "net/key_material.h"
#include "net/verification.h"

namespace
{

bool IsPermutation(const uint8_t *values)
{
    uint32_t seen = 0;
    for (int i = 0; i < KEY_GENERATORS; i++) {
        if (values[i] >= KEY_GENERATORS) return false;
        seen |= 1u << values[i];
    }
    return seen == 0xffffffffu;
}

// One comparison, not one per byte: the material is 70 KiB.
bool IsWiped(const key_material_t &m)
{
    static const key_material_t zero{};
    return memcmp(&m, &zero, sizeof(m)) == 0;
}

int LineCount(const std::vector<char> &text)
{
    int lines = 1;
    if (text.empty()) return lines;
    for (const char *at = text.data(), *end = at + text.size();
         (at = static_cast<const char *>(memchr(at, '\n', size_t(end - at)))); at++)
        lines++;
    return lines;
}

void CheckAccepted(const key_material_t &m)
{
    FUZZ_CHECK(IsPermutation(m.order_a) && IsPermutation(m.order_b));
    uint8_t positions[KEY_GENERATORS];
    for (int g = 0; g < KEY_GENERATORS; g++) {
        const key_generator_t &generator = m.generators[g];
        FUZZ_CHECK(generator.position >= 0 && generator.position < KEY_BYTES);
        FUZZ_CHECK(generator.table_length >= KEY_TABLE_MIN &&
                   generator.table_length <= KEY_TABLE_MAX);
        positions[g] = uint8_t(generator.position);
    }
    FUZZ_CHECK(IsPermutation(positions));
    FUZZ_CHECK(m.end_modulus >= 1 && m.end_modulus <= END_MODULUS_MAX);

    // The generator's text of the material reads back to the same material.
    std::string text = Key_FormatText(m);
    static key_material_t again;
    key_file_error_t error;
    FUZZ_CHECK(Key_ParseText(text.data(), text.size(), &again, &error));
    FUZZ_CHECK(memcmp(&again, &m, sizeof(m)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        Fuzz_SilenceStdout();
        Fuzz_StartCore();
        Verify_Reset();
        started = true;
    }
    // The parser may read only the bytes of the file: a block of that size.
    static std::vector<char> text;
    text.assign(data, data + size);
    static key_material_t material;
    key_file_error_t error;
    bool accepted = Key_ParseText(text.data(), text.size(), &material, &error);
    if (accepted) {
        CheckAccepted(material);
    } else {
        FUZZ_CHECK(IsWiped(material));
        size_t message = strnlen(error.message, sizeof(error.message));
        FUZZ_CHECK(message > 0 && message < sizeof(error.message));
        FUZZ_CHECK(error.line >= 0 && error.line <= LineCount(text));
    }

    // The server's load agrees with the parser: keys when it accepts, an
    // SV_Error when it refuses.
    Verify_Reset();
    if (setjmp(fuzz_refused)) {
        FUZZ_CHECK(!accepted);
        FUZZ_CHECK(!Verify_HaveKeys());
        return 0;
    }
    Fuzz_LoadKeyText(text.data(), text.size());
    FUZZ_CHECK(accepted && Verify_HaveKeys());
    Verify_Reset();
    return 0;
}
