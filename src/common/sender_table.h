// What the server remembers of each address that sends it out-of-band
// requests: a token bucket per kind of request, the rcon lock-out and the
// budget of console lines about its datagrams. The table has a fixed size and
// allocates nothing: a sender is found or given the least recently seen entry
// of its set, chosen by a hash under a key drawn at start-up, so that nobody
// can aim addresses at another's set. An entry is matched by its whole
// address, so an address never spends another's budget; a sender whose entry
// was taken over starts again with full buckets.
#pragma once

#include <cstdint>

enum request_kind_t : int {
    REQUEST_PING,
    REQUEST_STATUS,
    REQUEST_LOG,
    REQUEST_CHALLENGE,
    REQUEST_CONNECT,
    REQUEST_RCON,
    REQUEST_KINDS
};

// Requests a second and the burst a quiet sender may send at once; a rate of
// 0 switches the budget off.
struct request_budget_t {
    float rate;
    float burst;
};

constexpr int SENDER_WAYS = 8;
constexpr int SENDER_SETS = 8192;
constexpr int SENDER_ENTRIES = SENDER_WAYS * SENDER_SETS;

// Times are milliseconds of the caller's clock, wrapping after 49 days.
struct sender_entry_t {
    uint32_t ip; // network order
    uint32_t refilled;
    float tokens[REQUEST_KINDS];
    float quiet_tokens; // challenge requests it may still make and count as quiet
    float line_tokens;
    uint32_t lines_suppressed;
    uint32_t rcon_window; // the first wrong password of the current window
    uint32_t rcon_locked_until;
    uint16_t rcon_failures;
    uint16_t used;
};

// Draws the key of the set hash. Called once at start-up (and by tests).
void Sender_Init();
// Forgets every sender.
void Sender_Reset();

// The entry of the address, found or claimed, with its buckets refilled for
// the time since it was last seen. `budgets` has REQUEST_KINDS entries;
// `line_budget` is the budget of console lines.
sender_entry_t *Sender_Find(uint32_t ip, double now, const request_budget_t *budgets,
                            request_budget_t line_budget);
// Takes one request of the kind from the entry's bucket; false when it is
// empty. Always true when the kind's budget is off.
bool Sender_Take(sender_entry_t *entry, request_kind_t kind, const request_budget_t *budgets);
// Notes a challenge request; whether the sender counts as quiet for it: it
// has made no more than a few (QUIET_CHALLENGES, enough for a client that
// tries again after a lost datagram) lately, one more allowed every
// 1 / QUIET_RATE seconds; an address that asks more often stays loud.
constexpr float QUIET_CHALLENGES = 3;
constexpr float QUIET_RATE = 0.5f;
constexpr float QUIET_DEBT = -6; // at most 14 s of quiet to make up
bool Sender_QuietChallenge(sender_entry_t *entry);

// Milliseconds of a clock in seconds, as the entries keep them.
uint32_t Sender_Milliseconds(double seconds);
// Milliseconds from `then` to `now`, both of that clock.
uint32_t Sender_Elapsed(uint32_t now, uint32_t then);

// A plain token bucket (the server-wide budgets).
struct token_bucket_t {
    float tokens;
    uint32_t refilled;
    bool started;
};
// Refills the bucket for the time since its last refill (full at its first use).
void Bucket_Refill(token_bucket_t *bucket, request_budget_t budget, double now);
