#include "challenge_client.h"

#include <cstring>

#include "net/connectionless.h"
#include "net/hex_text.h"

namespace
{

constexpr int HEX_BLOCK = 2 * VERIFY_BLOCK_BYTES;

// E and D of a 'd' reply; false when the reply is not one.
bool ParseChallengeReply(const std::string &reply, uint8_t *e, uint8_t *d)
{
    if (reply.size() != size_t(4 + 1 + 2 * HEX_BLOCK) || reply.compare(0, 5,
                                                                       "\xff\xff\xff\xff"
                                                                       "d") != 0)
        return false;
    return Verify_HexDecode(e, reply.c_str() + 5, HEX_BLOCK) == VERIFY_BLOCK_BYTES &&
           Verify_HexDecode(d, reply.c_str() + 5 + HEX_BLOCK, HEX_BLOCK) == VERIFY_BLOCK_BYTES;
}

// S from E with key A, and whether D is the block deciphered with key B.
bool Recover(const key_material_t &keys, const uint8_t *e, const uint8_t *d, kc_challenge_t *c)
{
    gcry_cipher_hd_t handle;
    if (!Verify_OpenCipher(&handle)) return false;
    uint8_t expected_d[VERIFY_BLOCK_BYTES];
    bool done = Verify_CipherBlock(handle, &keys, false, false, e, c->secret) &&
                Verify_CipherBlock(handle, &keys, true, false, c->block, expected_d);
    gcry_cipher_close(handle);
    c->server_proved_key_b = done && memcmp(expected_d, d, sizeof(expected_d)) == 0;
    return done;
}

} // namespace

bool KC_ChallengeRequest(kc_challenge_t *challenge, std::string *request)
{
    if (!Verify_StartCipherLibrary()) return false;
    memset(challenge, 0, sizeof(*challenge));
    gcry_randomize(challenge->block, sizeof(challenge->block), GCRY_STRONG_RANDOM);
    char digits[HEX_BLOCK + 1];
    Verify_HexEncode(digits, challenge->block, VERIFY_BLOCK_BYTES);
    *request = std::string("getchallenge 1 ") + digits;
    return true;
}

kc_challenge_status_t KC_ChallengeAnswer(const key_material_t &keys, const std::string &reply,
                                         kc_challenge_t *challenge, std::string *text)
{
    if (KC_PrintedText(reply, text)) return KC_CHALLENGE_REFUSED;
    uint8_t e[VERIFY_BLOCK_BYTES], d[VERIFY_BLOCK_BYTES];
    if (!ParseChallengeReply(reply, e, d)) return KC_CHALLENGE_BAD_REPLY;
    return Recover(keys, e, d, challenge) ? KC_CHALLENGE_OK : KC_CHALLENGE_NO_CIPHER;
}

kc_challenge_status_t KC_Challenge(const kc_socket_t &socket, net_address_t server,
                                   const key_material_t &keys, double timeout,
                                   kc_challenge_t *challenge, std::string *text)
{
    std::string request, reply;
    if (!KC_ChallengeRequest(challenge, &request)) return KC_CHALLENGE_NO_CIPHER;
    if (!KC_SendOutOfBand(socket, server, request) || !KC_Receive(socket, server, timeout, &reply))
        return KC_CHALLENGE_NO_ANSWER;
    return KC_ChallengeAnswer(keys, reply, challenge, text);
}

std::string KC_ConnectText(int kport, uint32_t checksum, const std::string &userinfo,
                           const kc_challenge_t &challenge)
{
    char digits[HEX_BLOCK + 1];
    Verify_HexEncode(digits, challenge.secret, VERIFY_BLOCK_BYTES);
    return "connect " + std::to_string(PROTOCOL_VERSION) + " " + std::to_string(kport) + " " +
           std::to_string(checksum) + " \"" + userinfo + "\" " + digits;
}
