// The challenge records: one secret per requesting address, drawn when the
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
// oldest record refilled with fresh strong random data.
int SV_ChallengeRecord(net_address_t address);
