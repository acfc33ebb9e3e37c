#include "net/challenges.h"

#include <cstring>
#include <gcrypt.h>

#include "clients/server_static.h"
#include "sys/clock.h"

namespace
{

constexpr int CHALLENGE_KEY_BYTES = 32;
constexpr int DIGEST_BYTES = 64; // SHA-512

// Drawn from the strong random generator once per run: each address's secret
// is a keyed hash of its base address, so the same address gets the same
// secret for as long as the server runs, and a record that a flood of other
// addresses took over loses nothing.
uint8_t challenge_key[CHALLENGE_KEY_BYTES];
bool have_challenge_key;

void EnsureChallengeKey()
{
    if (have_challenge_key) return;
    gcry_randomize(challenge_key, sizeof(challenge_key), GCRY_STRONG_RANDOM);
    have_challenge_key = true;
}

} // namespace

void SV_ChallengeSecret(net_address_t address, uint8_t *secret)
{
    EnsureChallengeKey();
    static_assert(CHALLENGE_SECRET_BYTES % DIGEST_BYTES == 0);
    // HMAC-SHA-512 of the base address and the block number, block by block.
    for (int block = 0; block < CHALLENGE_SECRET_BYTES / DIGEST_BYTES; block++) {
        uint8_t message[5] = {address.ip[0], address.ip[1], address.ip[2], address.ip[3],
                              uint8_t(block)};
        gcry_buffer_t parts[2] = {};
        parts[0].data = challenge_key;
        parts[0].len = sizeof(challenge_key);
        parts[1].data = message;
        parts[1].len = sizeof(message);
        gcry_md_hash_buffers(GCRY_MD_SHA512, GCRY_MD_FLAG_HMAC, secret + block * DIGEST_BYTES,
                             parts, 2);
    }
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
