// The cipher work that the server's challenge exchange and the project's own
// client share: the library start-up and one 128-byte block through a key
// built from the key material, with the key buffer wiped at once.
#pragma once

#include <cstdint>
#include <gcrypt.h>

#include "net/key_material.h"

constexpr int VERIFY_BLOCK_BYTES = 128;

// Starts libgcrypt once (version check, no secure memory) and primes its
// strong random generator; false when the library cannot be used.
bool Verify_StartCipherLibrary();
// A Twofish handle in ECB mode; false when the library refuses.
bool Verify_OpenCipher(gcry_cipher_hd_t *handle);
// Builds key A or B into the key buffer, hands it to the cipher and at once
// overwrites the buffer with strong random data; then enciphers or deciphers
// one block. False when the cipher refused the key or the block.
bool Verify_CipherBlock(gcry_cipher_hd_t handle, const key_material_t *material, bool key_b,
                        bool encipher, const uint8_t *in, uint8_t *out);
// Gives the handle a random key, so that it no longer holds a built one.
void Verify_ForgetKey(gcry_cipher_hd_t handle);
