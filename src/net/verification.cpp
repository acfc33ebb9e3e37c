#include "net/verification.h"

#include <cstring>

#include "clients/server_static.h"
#include "common/args.h"
#include "common/file_system.h"
#include "net/challenges.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/verification_cipher.h"
#include "sys/error.h"
#include "sys/print.h"

// Where verified clients are offered is a setting of the installation, given
// to the build as KORVATH_CLIENT_DOWNLOAD_URL.
#ifndef KORVATH_CLIENT_DOWNLOAD_URL
#define KORVATH_CLIENT_DOWNLOAD_URL "https://korvath.example/clients/"
#endif

cvar_t vlr_reject =
    CVAR("vlr_reject",
         "You can download verified VLR Beta3 clients at " KORVATH_CLIENT_DOWNLOAD_URL, 0, 0);

namespace
{

constexpr int KEY_PATH_SIZE = 1024;
// Two hex digits for each byte, so a block of 128 bytes is 256 digits.
constexpr int HEX_BLOCK = 2 * VERIFY_BLOCK_BYTES;

// Counts as loaded only while have_keys is true.
key_material_t keys;
bool have_keys;
// Opened once at start-up, so that no request allocates; between exchanges
// it holds a random key (Verify_ForgetKey), never a built one.
gcry_cipher_hd_t cipher;
bool have_cipher;

const char *KeyFileSwitch()
{
    int i = COM_CheckParm("-keyfile");
    // A "-keyfile" that is the last argument has no name after it and counts as not given: at
    // index 2 with com_argc 3, 2 + 1 < 3 fails.
    return i && i + 1 < com_argc ? com_argv[i + 1] : nullptr;
}

void BadChallenge()
{
    Chan_OutOfBandPrint(net_packet_from,
                        "%c\nBad challenge.\n\nYour client is not authorised to connect to this "
                        "server.\n%s\n\n",
                        'n', vlr_reject.string);
}

// E and D of the exchange; false when the cipher library failed.
bool CipherExchange(const uint8_t *secret, const uint8_t *client_block, uint8_t *e, uint8_t *d)
{
    if (!have_cipher) return false;
    // The secret goes through key A and the client's block through key B. A failure of the first
    // skips the second.
    bool done = Verify_CipherBlock(cipher, &keys, false, true, secret, e) &&
                Verify_CipherBlock(cipher, &keys, true, false, client_block, d);
    // Runs after a failure too, because the handle may still hold a built key then.
    Verify_ForgetKey(cipher);
    return done;
}

} // namespace

void Verify_Init()
{
    Cvar_RegisterVariable(&vlr_reject);
    // A repeated start keeps the handle already open. Without one, CipherExchange fails and
    // challenges go unanswered.
    if (Verify_StartCipherLibrary() && !have_cipher) have_cipher = Verify_OpenCipher(&cipher);
    char path[KEY_PATH_SIZE];
    if (const char *given = KeyFileSwitch())
        snprintf(path, sizeof(path), "%s", given);
    else
        snprintf(path, sizeof(path), "%s/keys.txt", com_base_path);
    Verify_LoadKeyFile(path);
}

void Verify_LoadKeyFile(const char *path)
{
    key_file_error_t error;
    have_keys = false;
    switch (Key_ReadFile(path, &keys, &error)) {
    case KEY_FILE_MISSING:
        Con_Print("No key file %s: no client can be verified.\n", path);
        return;
    case KEY_FILE_BAD:
        if (error.line) SV_Error("Key file %s, line %i: %s", path, error.line, error.message);
        SV_Error("Key file %s: %s", path, error.message);
    case KEY_FILE_OK:
        break;
    }
    if (Key_FileReadableByOthers(path))
        Con_Print("WARNING: key file %s is readable by other users.\n", path);
    have_keys = true;
}

void Verify_Reset()
{
    // The cipher handle stays open, and a later Verify_Init uses it again.
    memset(&keys, 0, sizeof(keys));
    have_keys = false;
}

bool Verify_HaveKeys()
{
    return have_keys;
}

void Verify_Refuse()
{
    Chan_OutOfBandPrint(net_packet_from,
                        "%c\nConnection refused.\n\nTo prevent cheating, this server only allows "
                        "verified cheat-free VLR clients to connect.\n%s\n\n",
                        'n', vlr_reject.string);
}

void Verify_Challenge(const uint8_t *client_block)
{
    // Without key material nobody can be verified.
    if (!have_keys) {
        Verify_Refuse();
        return;
    }
    const challenge_record_t &record =
        server_static.challenges[SV_ChallengeRecord(net_packet_from)];
    uint8_t e[VERIFY_BLOCK_BYTES], d[VERIFY_BLOCK_BYTES];
    // When the cipher fails, the client gets no reply at all.
    if (!CipherExchange(record.secret, client_block, e, d)) return;
    char e_text[HEX_BLOCK + 1], d_text[HEX_BLOCK + 1];
    Verify_HexEncode(e_text, e, VERIFY_BLOCK_BYTES);
    Verify_HexEncode(d_text, d, VERIFY_BLOCK_BYTES);
    // The reply is the letter d and two runs of 256 digits, 513 characters in all, with E always
    // before D.
    Chan_OutOfBandPrint(net_packet_from, "%c%s%s", 'd', e_text, d_text);
}

bool Verify_CheckConnect(const char *response, uint32_t client_checksum)
{
    if (!have_keys) {
        Verify_Refuse();
        return false;
    }
    uint8_t r[VERIFY_BLOCK_BYTES] = {};
    int decoded = Verify_HexDecode(r, response, HEX_BLOCK);
    const challenge_record_t *record = nullptr;
    for (const challenge_record_t &candidate : server_static.challenges)
        if (NET_SameBaseAddress(candidate.address, net_packet_from)) {
            record = &candidate;
            break;
        }
    // The secret of the address does not depend on its record: a client whose
    // record was taken over by other addresses since its challenge still
    // proves it. Without a record and without that proof, there was no
    // challenge for the address.
    uint8_t secret[VERIFY_BLOCK_BYTES];
    bool known = true;
    if (record)
        memcpy(secret, record->secret, sizeof(secret));
    else
        known = SV_ChallengeSecret(net_packet_from, secret);
    // A response with a character that is not a digit cannot be the secret.
    bool proved = known && decoded == VERIFY_BLOCK_BYTES && memcmp(r, secret, sizeof(r)) == 0;
    if (!record && !proved) {
        Chan_OutOfBandPrint(net_packet_from, "%c\nNo challenge for address.\n", 'n');
        return false;
    }
    if (!proved || !Key_ChecksumAccepted(&keys, client_checksum)) {
        BadChallenge();
        return false;
    }
    return true;
}

// Does not look at have_keys: the hash rests on whatever keys holds at the time.
uint32_t Verify_DatagramHash(const uint8_t *bytes, int count)
{
    return Key_DatagramHash(&keys, bytes, count);
}

void Verify_BuildKeyA(uint8_t *buffer)
{
    Key_Build(&keys, false, buffer);
}
void Verify_BuildKeyB(uint8_t *buffer)
{
    Key_Build(&keys, true, buffer);
}
