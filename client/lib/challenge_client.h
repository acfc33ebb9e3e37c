// The client's half of the verification exchange: a fresh block sent with
// "getchallenge", the server's secret recovered from E with key A, and the
// server's proof D checked against the block deciphered with key B.
#pragma once

#include <cstdint>
#include <string>

#include "net/key_material.h"
#include "net/verification_cipher.h"
#include "oob_client.h"

enum kc_challenge_status_t {
    KC_CHALLENGE_OK,
    KC_CHALLENGE_NO_ANSWER,
    KC_CHALLENGE_REFUSED,   // a printed-text reply (its text is handed back)
    KC_CHALLENGE_BAD_REPLY, // neither a challenge nor printed text
    KC_CHALLENGE_NO_CIPHER, // the cipher library cannot be used
};

struct kc_challenge_t {
    uint8_t block[VERIFY_BLOCK_BYTES];  // what the client sent
    uint8_t secret[VERIFY_BLOCK_BYTES]; // S, deciphered from E with key A
    bool server_proved_key_b;           // D is the block deciphered with key B
};

// The exchange in two steps, for a loop that waits on many sockets: the
// "getchallenge" text for a fresh block (kept in *challenge, so that a resend
// of the same text gets the same answer), and the reply read against it.
bool KC_ChallengeRequest(kc_challenge_t *challenge, std::string *request);
kc_challenge_status_t KC_ChallengeAnswer(const key_material_t &keys, const std::string &reply,
                                         kc_challenge_t *challenge, std::string *text);

// Both steps over `socket`, waiting up to timeout seconds for the reply.
kc_challenge_status_t KC_Challenge(const kc_socket_t &socket, net_address_t server,
                                   const key_material_t &keys, double timeout,
                                   kc_challenge_t *challenge, std::string *text);

// The connect request that answers the challenge:
// connect 28 KPORT CHECKSUM "USERINFO" followed by the secret in hexadecimal.
std::string KC_ConnectText(int kport, uint32_t checksum, const std::string &userinfo,
                           const kc_challenge_t &challenge);
