// The key material of verified clients: the two key builders' seeds, orders
// and generators, the accepted build checksums and the end-check constants.
// It is configuration, read from a key file at start-up by the server and by
// the project's own client; it is never printed or logged.
//
// Key file format (text, one item per line; blank lines and lines whose first
// non-blank character is '#' are ignored; numbers decimal or 0x hexadecimal):
//   seed_a N / seed_b N                 the builders' 32-bit starting states
//   order_a G0 .. G31 / order_b ...     the builders' generator orders (permutations of 0..31)
//   generator G MULTIPLIER POSITION TABLE   one line for each G in 0..31; the table as
//                                       hexadecimal digits, two per byte, 256..2048 bytes
//   build_checksums C0 .. C7            the accepted client build checksums
//   end_multiplier N / end_modulus N    the datagram end check; the modulus 1..32768
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int KEY_BYTES = 32;
constexpr int KEY_GENERATORS = 32;
constexpr int KEY_TABLE_MIN = 256;
constexpr int KEY_TABLE_MAX = 2048;
constexpr int BUILD_CHECKSUMS = 8;
constexpr uint32_t END_MODULUS_MAX = 32768; // the client sends the expected value as a signed short

struct key_generator_t {
    uint32_t multiplier;
    int32_t position; // key byte it writes, 0..31
    int32_t table_length;
    uint8_t table[KEY_TABLE_MAX];
};

struct key_material_t {
    uint32_t seed_a;
    uint32_t seed_b;
    uint8_t order_a[KEY_GENERATORS];
    uint8_t order_b[KEY_GENERATORS];
    key_generator_t generators[KEY_GENERATORS];
    uint32_t build_checksums[BUILD_CHECKSUMS];
    uint32_t end_multiplier;
    uint32_t end_modulus;
};

enum key_file_status_t { KEY_FILE_OK, KEY_FILE_MISSING, KEY_FILE_BAD };

struct key_file_error_t {
    int line;          // 0 when the fault is not on one line (a missing item)
    char message[128]; // what is wrong; never quotes the file's contents
};

// Parses the text of a key file. On failure *material is wiped.
bool Key_ParseText(const char *text, size_t length, key_material_t *material,
                   key_file_error_t *error);
// Reads and parses a key file; KEY_FILE_MISSING only when it does not exist,
// KEY_FILE_BAD with the system's reason when it cannot be opened or read.
key_file_status_t Key_ReadFile(const char *path, key_material_t *material, key_file_error_t *error);
// True when users other than the owner may read the file.
bool Key_FileReadableByOthers(const char *path);

// Builder A (the server's enciphering key) or B (its deciphering key) into key.
void Key_Build(const key_material_t *material, bool builder_b, uint8_t key[KEY_BYTES]);
bool Key_ChecksumAccepted(const key_material_t *material, uint32_t checksum);
// The end check over a client datagram's marked bytes, with this material's
// constants: what the server verifies and what a client sends.
uint32_t Key_DatagramHash(const key_material_t *material, const uint8_t *bytes, int count);
