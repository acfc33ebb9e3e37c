#include "net/challenges.h"

#include <cstring>
#include <gcrypt.h>

#include "clients/server_static.h"
#include "sys/clock.h"

namespace
{

constexpr int CHALLENGE_KEY_BYTES = 32;
constexpr int DIGEST_BYTES = 64; // SHA-512

// Each address's secret is a keyed hash of its base address under a key drawn
// from the strong random generator once per run, so the same address gets the
// same secret for as long as the server runs, and a record that a flood of
// other addresses took over loses nothing. The hash is opened once with its
// key, so that no challenge allocates.
gcry_md_hd_t challenge_hash;
bool have_challenge_key;

bool EnsureChallengeKey()
{
    if (have_challenge_key) return true;
    uint8_t key[CHALLENGE_KEY_BYTES];
    gcry_randomize(key, sizeof(key), GCRY_STRONG_RANDOM);
    if (!challenge_hash && gcry_md_open(&challenge_hash, GCRY_MD_SHA512, GCRY_MD_FLAG_HMAC) != 0)
        challenge_hash = nullptr;
    have_challenge_key = challenge_hash && gcry_md_setkey(challenge_hash, key, sizeof(key)) == 0;
    gcry_randomize(key, sizeof(key), GCRY_STRONG_RANDOM); // the key lives on in the handle only
    return have_challenge_key;
}

} // namespace

bool SV_ChallengeSecret(net_address_t address, uint8_t *secret)
{
    static_assert(CHALLENGE_SECRET_BYTES % DIGEST_BYTES == 0);
    // Without the hash (the library refused it) every secret is fresh random
    // data, as if each record were new: a client whose record is lost must ask again.
    if (!EnsureChallengeKey()) {
        gcry_randomize(secret, CHALLENGE_SECRET_BYTES, GCRY_STRONG_RANDOM);
        return false;
    }
    // HMAC-SHA-512 of the base address and the block number, block by block.
    for (int block = 0; block < CHALLENGE_SECRET_BYTES / DIGEST_BYTES; block++) {
        uint8_t message[5] = {address.ip[0], address.ip[1], address.ip[2], address.ip[3],
                              uint8_t(block)};
        gcry_md_reset(challenge_hash);
        gcry_md_write(challenge_hash, message, sizeof(message));
        memcpy(secret + block * DIGEST_BYTES, gcry_md_read(challenge_hash, GCRY_MD_SHA512),
               DIGEST_BYTES);
    }
    return true;
}

void SV_ResetChallengeKey()
{
    have_challenge_key = false;
}

int SV_ChallengeRecord(net_address_t address)
{
    challenge_record_t *records = server_static.challenges;
    for (int i = 0; i < MAX_CHALLENGES; i++)
        if (NET_SameBaseAddress(records[i].address, address)) return i;

    int oldest = 0;
    for (int i = 1; i < MAX_CHALLENGES; i++)
        if (records[i].time < records[oldest].time) oldest = i;
    challenge_record_t &record = records[oldest];
    SV_ChallengeSecret(address, record.secret);
    record.address = address;
    record.time = int32_t(realtime);
    return oldest;
}
