#include "request_budget.h"

#include <cstring>

ms_request_budget_t::ms_request_budget_t(int slots, double rate, double burst)
    : rate_(rate), burst_(burst)
{
    uint32_t size = 1;
    shift_ = 32;
    while (size < uint32_t(slots)) {
        size *= 2;
        shift_--;
    }
    buckets_.resize(size);
    Clear();
}

void ms_request_budget_t::Clear()
{
    for (bucket_t &bucket : buckets_)
        bucket = bucket_t{0, false, burst_, 0};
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
    bucket_t &bucket = buckets_[uint64_t(ip * 0x9e3779b1u) >> shift_];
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
