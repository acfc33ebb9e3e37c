// The challenge records: one secret per requesting address, made when the
// address first asks for a challenge and reused for its later requests.
#pragma once

#include <cstdint>

#include "net/net_address.h"

constexpr int CHALLENGE_SECRET_BYTES = 128;

struct challenge_record_t {
    net_address_t address; // matched by base address
    uint8_t secret[CHALLENGE_SECRET_BYTES];
    int32_t time; // whole seconds of real time when the record was filled
};

// The record of the address: the first with its base, unchanged; else the
// oldest record refilled with the address's secret.
int SV_ChallengeRecord(net_address_t address);
// The secret of an address: a keyed hash of its base address under a key
// drawn from the strong random generator at the first use of the run. False
// when the cipher library refused the hash: the secret is then fresh random
// data, which only the record it fills remembers.
bool SV_ChallengeSecret(net_address_t address, uint8_t *secret);
// Forgets the key (tests): the next use draws a new one.
void SV_ResetChallengeKey();
