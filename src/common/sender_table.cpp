/*
 * Limits how often each address may make requests, using token buckets kept in a fixed,
 * set-associative table. Sender_Find hashes the address to a set, then either refills the matching
 * entry or claims one; the caller passes that entry to Sender_Take or Sender_QuietChallenge, which
 * spend tokens but never refill them. The table and the hash key are shared by every call here,
 * with no locking. Bucket_Refill applies the same refill arithmetic to a bucket outside the table.
 */
#include "common/sender_table.h"

#include <cstring>
#include <sys/random.h>

namespace
{

sender_entry_t senders[SENDER_ENTRIES];
uint64_t hash_key[2] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full};

// Forcing the multiplier odd keeps the multiplication reversible modulo 2^64, so distinct
// addresses stay distinct until the final modulo. That modulo by 8192 keeps just the low 13 bits,
// which is why the shifts fold high bits down.
int SetOf(uint32_t ip)
{
    // A keyed mix: without the key, which addresses share a set cannot be told.
    uint64_t x = (uint64_t(ip) ^ hash_key[0]) * (hash_key[1] | 1);
    x ^= x >> 31;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 29;
    return int(x % SENDER_SETS);
}

float Refilled(float tokens, request_budget_t budget, float seconds)
{
    // With rate 0.5 and burst 3, 1 token becomes 3 after 4 seconds and is still 3 after 10. A
    // negative balance climbs back the same way.
    float filled = tokens + seconds * budget.rate;
    return filled > budget.burst ? budget.burst : filled;
}

void Refill(sender_entry_t *entry, uint32_t now, const request_budget_t *budgets,
            request_budget_t line_budget)
{
    float seconds = float(Sender_Elapsed(now, entry->refilled)) * 0.001f;
    // Moving the stamp with every refill credits each interval once. It also makes the stamp the
    // time last seen, which Sender_Find compares when it must evict.
    entry->refilled = now;
    for (int kind = 0; kind < REQUEST_KINDS; kind++)
        entry->tokens[kind] = Refilled(entry->tokens[kind], budgets[kind], seconds);
    entry->line_tokens = Refilled(entry->line_tokens, line_budget, seconds);
    entry->quiet_tokens = Refilled(entry->quiet_tokens, {QUIET_RATE, QUIET_CHALLENGES}, seconds);
}

void Claim(sender_entry_t *entry, uint32_t ip, uint32_t now, const request_budget_t *budgets,
           request_budget_t line_budget)
{
    // Clearing the whole entry also drops the previous address's rcon and suppressed-line state.
    memset(entry, 0, sizeof(*entry));
    entry->ip = ip;
    entry->used = 1;
    entry->refilled = now;
    for (int kind = 0; kind < REQUEST_KINDS; kind++)
        entry->tokens[kind] = budgets[kind].burst;
    entry->line_tokens = line_budget.burst;
    entry->quiet_tokens = QUIET_CHALLENGES;
}

} // namespace

uint32_t Sender_Milliseconds(double seconds)
{
    // Going through 64 bits lets the value wrap instead of leaving the uint32_t range in the float
    // conversion: 4,294,968 seconds gives 704.
    return uint32_t(uint64_t(int64_t(seconds * 1000.0)));
}

uint32_t Sender_Elapsed(uint32_t now, uint32_t then)
{
    // Unsigned subtraction survives the wrap: now 5 and then 4294967290 give 11.
    uint32_t elapsed = now - then;
    return elapsed > 0x80000000u ? 0 : elapsed; // a clock that went back
}

void Sender_Init()
{
    uint64_t key[2];
    if (getrandom(key, sizeof(key), 0) == ssize_t(sizeof(key))) memcpy(hash_key, key, sizeof(key));
    // Entries placed under the old key would be looked up in the wrong sets, so the table is
    // emptied after the key changes.
    Sender_Reset();
}

void Sender_Reset()
{
    memset(senders, 0, sizeof(senders));
}

sender_entry_t *Sender_Find(uint32_t ip, double now, const request_budget_t *budgets,
                            request_budget_t line_budget)
{
    uint32_t ms = Sender_Milliseconds(now);
    sender_entry_t *set = senders + SetOf(ip) * SENDER_WAYS;
    sender_entry_t *oldest = set;
    for (int way = 0; way < SENDER_WAYS; way++) {
        sender_entry_t *entry = set + way;
        if (entry->used && entry->ip == ip) {
            Refill(entry, ms, budgets, line_budget);
            return entry;
        }
        // Ways fill in order and are freed only all together, so no match can lie beyond a free
        // one.
        if (!entry->used) {
            oldest = entry;
            break;
        }
        if (oldest->used &&
            Sender_Elapsed(ms, entry->refilled) > Sender_Elapsed(ms, oldest->refilled))
            oldest = entry;
    }
    Claim(oldest, ip, ms, budgets, line_budget);
    return oldest;
}

bool Sender_Take(sender_entry_t *entry, request_kind_t kind, const request_budget_t *budgets)
{
    if (budgets[kind].rate <= 0) return true;
    // A fraction below one token is kept and goes on filling.
    if (entry->tokens[kind] < 1.0f) return false;
    entry->tokens[kind] -= 1.0f;
    return true;
}

bool Sender_QuietChallenge(sender_entry_t *entry)
{
    // Judged before the charge: a new sender with 3 tokens gets three quiet requests at once, and
    // the fourth is loud and leaves -1.
    bool quiet = entry->quiet_tokens >= 1;
    // Every request counts, the refused ones too: an address that keeps asking
    // faster than the tokens come back goes on into debt and stays loud until
    // it has kept quiet for a while.
    if (entry->quiet_tokens > QUIET_DEBT) entry->quiet_tokens -= 1;
    return quiet;
}

void Bucket_Refill(token_bucket_t *bucket, request_budget_t budget, double now)
{
    uint32_t ms = Sender_Milliseconds(now);
    // At first use the refilled stamp means nothing yet, so the bucket is filled without looking
    // at it.
    if (!bucket->started) {
        bucket->tokens = budget.burst;
        bucket->started = true;
    } else {
        float seconds = float(Sender_Elapsed(ms, bucket->refilled)) * 0.001f;
        bucket->tokens = Refilled(bucket->tokens, budget, seconds);
    }
    bucket->refilled = ms;
}
