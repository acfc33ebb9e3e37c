// Budgets per sender address: token buckets in a fixed table keyed by the
// IPv4 address (not the port, which a sender picks freely), placed by a
// hash under a key drawn when the table is made. The master
// charges each sender for the datagrams it would make the master send, so
// a forged source address can draw at most one budget of replies towards
// its victim, and a reply over budget is simply not sent.
#pragma once

#include <cstdint>
#include <vector>

#include "net/net_address.h"

class ms_request_budget_t
{
  public:
    // `slots` buckets (rounded up to a power of two); each refills at `rate`
    // tokens a second up to `burst`. The key that places addresses in buckets
    // is drawn at start-up; a test may name its own (two words) to know which
    // addresses share a bucket.
    ms_request_budget_t(int slots, double rate, double burst, const uint64_t *key = nullptr);

    // Takes `cost` tokens from the sender's bucket; false (and nothing taken)
    // when the bucket holds fewer.
    bool Take(net_address_t sender, double cost, double now);
    void Clear();

  private:
    struct bucket_t {
        uint32_t ip;
        bool used;
        double tokens;
        double updated;
    };
    void Refill(bucket_t *bucket, double now) const;
    size_t Slot(uint32_t ip) const;
    std::vector<bucket_t> buckets_;
    uint64_t key_[2] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full}; // drawn at start-up
    double rate_, burst_;
};
