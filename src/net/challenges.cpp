/*
 * Finds the sender's challenge record by base address, or refills the one with the smallest time;
 * a hit leaves the time alone, so age counts from filling, and equal times yield the lowest index.
 */
#include "net/challenges.h"

#include <gcrypt.h>

#include "host/host.h"
#include "host/server_static.h"

int SV_ChallengeRecord(net_address_t address)
{
    challenge_record_t *records = server_static.challenges;
    for (int i = 0; i < MAX_CHALLENGES; i++)
        if (NET_SameBaseAddress(records[i].address, address)) return i;

    int oldest = 0;
    for (int i = 1; i < MAX_CHALLENGES; i++)
        if (records[i].time < records[oldest].time) oldest = i;
    challenge_record_t &record = records[oldest];
    gcry_randomize(record.secret, sizeof(record.secret), GCRY_STRONG_RANDOM);
    record.address = address;
    record.time = int32_t(realtime);
    return oldest;
}
