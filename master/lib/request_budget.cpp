#include "request_budget.h"

#include <cstring>
#include <sys/random.h>

ms_request_budget_t::ms_request_budget_t(int slots, double rate, double burst, const uint64_t *key)
    : rate_(rate), burst_(burst)
{
    size_t size = 1;
    while (size < size_t(slots))
        size *= 2;
    buckets_.resize(size);
    uint64_t drawn[2];
    if (key)
        memcpy(key_, key, sizeof(key_));
    else if (getrandom(drawn, sizeof(drawn), 0) == ssize_t(sizeof(drawn)))
        memcpy(key_, drawn, sizeof(key_));
    Clear();
}

void ms_request_budget_t::Clear()
{
    for (bucket_t &bucket : buckets_)
        bucket = bucket_t{0, false, burst_, 0};
}

// Without the key drawn at start-up nobody can tell which addresses share a
// bucket, so forged addresses cannot be aimed at another sender's bucket.
size_t ms_request_budget_t::Slot(uint32_t ip) const
{
    uint64_t x = (uint64_t(ip) ^ key_[0]) * (key_[1] | 1);
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    return size_t(x) & (buckets_.size() - 1);
}

void ms_request_budget_t::Refill(bucket_t *bucket, double now) const
{
    if (now > bucket->updated) {
        bucket->tokens += (now - bucket->updated) * rate_;
        if (bucket->tokens > burst_) bucket->tokens = burst_;
    }
    bucket->updated = now;
}

bool ms_request_budget_t::Take(net_address_t sender, double cost, double now)
{
    uint32_t ip;
    memcpy(&ip, sender.ip, 4);
    bucket_t &bucket = buckets_[Slot(ip)];
    Refill(&bucket, now);
    // A bucket that has refilled completely remembers nothing about its
    // sender, so another address may take it over. One still in debt is
    // shared instead: a flood of new addresses cannot wipe a sender's debt.
    if (!bucket.used || (bucket.ip != ip && bucket.tokens >= burst_)) {
        bucket.ip = ip;
        bucket.used = true;
    }
    if (bucket.tokens < cost) return false;
    bucket.tokens -= cost;
    return true;
}
