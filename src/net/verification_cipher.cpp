/*
 * Passes 128-byte blocks through Twofish under keys built from the key material. The functions
 * share one static key buffer, so calls must not overlap. Verify_CipherBlock wipes that buffer but
 * leaves the built key in the handle, so an exchange has to end with Verify_ForgetKey.
 */
#include "net/verification_cipher.h"

#include <cstring>

namespace
{

// Holds a key only between its construction and its hand-over to the cipher.
uint8_t key_buffer[KEY_BYTES];

void WipeKeyBuffer()
{
    gcry_randomize(key_buffer, sizeof(key_buffer), GCRY_STRONG_RANDOM);
}

} // namespace

bool Verify_StartCipherLibrary()
{
    static bool started, usable;
    if (started) return usable;
    // Set before the version check, so a failed start is remembered and later calls return false
    // without trying again.
    started = true;
    if (!gcry_check_version(GCRYPT_VERSION)) return false;
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    // The generator sets itself up on first use; do that now, at start-up.
    WipeKeyBuffer();
    usable = true;
    return usable;
}

bool Verify_OpenCipher(gcry_cipher_hd_t *handle)
{
    return gcry_cipher_open(handle, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0) == 0;
}

bool Verify_CipherBlock(gcry_cipher_hd_t handle, const key_material_t *material, bool key_b,
                        bool encipher, const uint8_t *in, uint8_t *out)
{
    Key_Build(material, key_b, key_buffer);
    gcry_error_t keyed = gcry_cipher_setkey(handle, key_buffer, sizeof(key_buffer));
    // Wiped before the result is tested, so a refused key does not stay in the buffer either.
    WipeKeyBuffer();
    if (keyed) return false;
    gcry_error_t done =
        encipher ? gcry_cipher_encrypt(handle, out, VERIFY_BLOCK_BYTES, in, VERIFY_BLOCK_BYTES)
                 : gcry_cipher_decrypt(handle, out, VERIFY_BLOCK_BYTES, in, VERIFY_BLOCK_BYTES);
    return done == 0;
}

void Verify_ForgetKey(gcry_cipher_hd_t handle)
{
    WipeKeyBuffer();
    gcry_cipher_setkey(handle, key_buffer, sizeof(key_buffer));
    WipeKeyBuffer();
}
