// The challenge exchange and the verification step of the connect request.
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "connectionless_fixture.h"
#include "net/hex_text.h"

namespace
{

// One 128-byte block through Twofish-256/ECB with a key, straight from the library.
std::string Twofish(const uint8_t *key, const std::string &in, bool encrypt)
{
    gcry_cipher_hd_t handle;
    // ECB needs no IV and treats the 128 bytes as eight independent 16-byte cipher blocks, so no
    // padding is added and the output is as long as the input.
    EXPECT_EQ(gcry_cipher_open(&handle, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(handle, key, 32), 0u);
    std::string out(128, '\0');
    uint8_t *o = reinterpret_cast<uint8_t *>(out.data());
    const uint8_t *i = reinterpret_cast<const uint8_t *>(in.data());
    if (encrypt)
        gcry_cipher_encrypt(handle, o, 128, i, 128);
    else
        gcry_cipher_decrypt(handle, o, 128, i, 128);
    gcry_cipher_close(handle);
    return out;
}

std::string Hex(const std::string &bytes)
{
    // One character more than the digits leaves room for the terminator, which pop_back drops
    // again: 128 bytes need 257 characters and yield a string of 256.
    std::string text(bytes.size() * 2 + 1, '\0');
    Verify_HexEncode(text.data(), reinterpret_cast<const uint8_t *>(bytes.data()),
                     int(bytes.size()));
    text.pop_back();
    return text;
}

std::string Unhex(const std::string &text)
{
    std::string bytes(text.size() / 2, '\0');
    // The length passed is the number of digits, not of bytes: 256 digits fill 128 bytes.
    Verify_HexDecode(reinterpret_cast<uint8_t *>(bytes.data()), text.c_str(), int(text.size()));
    return bytes;
}

// Plays the client's side of the handshake. Exchange obtains the secret, Connect sends a whole
// connect request and returns the console output, and Check runs only the request's checks, so
// that the parsed connect_request_t can be inspected without admitting anyone.
class Verification : public ConnectionlessTest
{
  protected:
    std::string Refused() const
    {
        return kMark +
               "n\nConnection refused.\n\nTo prevent cheating, this server only allows verified "
               "cheat-free VLR clients to connect.\n" +
               vlr_reject.string + "\n\n";
    }
    // The same text answers a wrong secret, an unknown checksum and malformed digits, so the
    // client does not learn which check failed.
    std::string BadChallenge() const
    {
        return kMark +
               "n\nBad challenge.\n\nYour client is not authorised to connect to this server.\n" +
               vlr_reject.string + "\n\n";
    }
    // false builds key A and true key B. The 32 bytes are raw and may contain zeros, so the string
    // is built with an explicit length.
    std::string Key(bool b)
    {
        uint8_t key[32];
        Key_Build(&keys_, b, key);
        return std::string(reinterpret_cast<char *>(key), 32);
    }
    // Runs the exchange as a verified client does; returns the recovered secret S.
    std::string Exchange(net_address_t from = kPeer,
                         const std::string &block = std::string(128, 'c'))
    {
        Request("getchallenge 1 " + Hex(block), from);
        std::string reply = LastReply();
        // Four mark bytes, the letter d and two blocks of 256 hex digits: 4 + 1 + 256 + 256 = 517.
        // E therefore starts at offset 5 and D at 261.
        EXPECT_EQ(reply.size(), 4u + 513u);
        EXPECT_EQ(reply.substr(0, 5), kMark + "d");
        // EXPECT_EQ does not end the function, and substr throws when its offset lies past the
        // end, so a reply of another size leaves here with an empty secret.
        if (reply.size() != 517) return "";
        std::string e = Unhex(reply.substr(5, 256)), d = Unhex(reply.substr(261, 256));
        // D is the client's block deciphered with key B.
        EXPECT_EQ(d, Twofish(reinterpret_cast<const uint8_t *>(Key(true).data()), block, false));
        // E is the secret enciphered with key A, so deciphering it gives S, which the client must
        // send back in hex.
        return Twofish(reinterpret_cast<const uint8_t *>(Key(false).data()), e, false);
    }
    std::string Connect(const std::string &response, uint32_t checksum, const std::string &userinfo,
                        net_address_t from = kPeer, const char *version = "28")
    {
        // The quotes keep the userinfo together as one argument even if it holds spaces; the
        // response follows as the last argument.
        return Request(std::string("connect ") + version + " 40000 " + std::to_string(checksum) +
                           " \"" + userinfo + "\" " + response,
                       from);
    }
    // Tokenizes a connect request and runs its checks, as SV_ConnectRequest does.
    bool Check(const std::string &response, uint32_t checksum, const std::string &userinfo,
               connect_request_t *request, net_address_t from = kPeer)
    {
        std::string line =
            "connect 28 40000 " + std::to_string(checksum) + " \"" + userinfo + "\" " + response;
        // Load supplies the packet and its sender, Cmd_Tokenize the arguments; both must be in
        // place before SV_CheckConnectRequest runs.
        Load(kMark + line, from);
        Cmd_Tokenize(line.c_str());
        bool accepted = false;
        CaptureOutput([&] { accepted = SV_CheckConnectRequest(request); });
        return accepted;
    }
};

TEST_F(Verification, FlagsWithoutBitZeroOrMissingAreRefused)
{
    // 2 has bit 0 clear, and 256 is 0x100, whose low byte is 0. The first request has no flags at
    // all.
    for (const char *request : {"getchallenge", "getchallenge 0", "getchallenge 2 00",
                                "getchallenge 256 " /* low 8 bits are 0 */}) {
        replies.clear();
        Request(request);
        ASSERT_EQ(replies.size(), 1u) << request;
        EXPECT_EQ(LastReply(), Refused()) << request;
    }
    // No challenge record is left by a refused request.
    EXPECT_EQ(server_static.challenges[0].time, 0);
    EXPECT_EQ(server_static.challenges[0].address.ip[0], 0);
}

TEST_F(Verification, ExchangeProvesKeyBAndHandsOutTheSecretUnderKeyA)
{
    std::string s = Exchange();
    // Looking up the same address again returns the record the exchange made, so its secret can be
    // compared with the one the client recovered.
    int record = SV_ChallengeRecord(kPeer);
    EXPECT_EQ(s,
              std::string(reinterpret_cast<char *>(server_static.challenges[record].secret), 128));
    EXPECT_EQ(server_static.challenges[record].time, 100);
    // Flags 257 count only by their low 8 bits.
    Request("getchallenge 257 " + Hex(std::string(128, 'x')));
    // 257 is 0x101: its low byte is 1, so bit 0 is set and the full reply comes back, whereas 256
    // is refused.
    EXPECT_EQ(LastReply().size(), 517u);
}

TEST_F(Verification, OneAddressGetsTheSameSecretOnAnyPort)
{
    std::string first = Request("getchallenge 1 " + Hex(std::string(128, 'a')));
    std::string e1 = LastReply().substr(5, 256);
    net_address_t other_port = kPeer;
    other_port.port = htons(27999);
    // Moving the clock on shows that the age of a record alone does not change its secret.
    realtime = 500;
    Request("getchallenge 1 " + Hex(std::string(128, 'a')), other_port);
    // E depends on the secret and key A but not on the client's block, so an equal E means an
    // equal secret.
    EXPECT_EQ(LastReply().substr(5, 256), e1);
    EXPECT_EQ(replies.back().to.port, other_port.port);
}

TEST_F(Verification, BlocksOfAnyShapeStayInTheirArea)
{
    // Odd counts, too many digits, foreign characters: each still gets a reply
    // of exactly 513 characters; a short or odd block deciphers a zero block.
    std::string zero_d = Hex(Twofish(reinterpret_cast<const uint8_t *>(Key(true).data()),
                                     std::string(128, '\0'), false));
    // Read pair by pair, 255 digits of A would give bytes of 0xAA, so getting the zero block's
    // answer shows that an odd count discards the whole block. The 2800 digits are far more than
    // the 256 that fit.
    for (const std::string &block : {std::string(""), std::string(255, 'A'), std::string(2800, 'F'),
                                     std::string("zz") + std::string(254, '0')}) {
        replies.clear();
        Request("getchallenge 1 " + block);
        ASSERT_EQ(LastReply().size(), 517u) << block.size();
        // The overlong block is checked for reply size only, as its digits do not stand for a zero
        // block.
        if (block.size() != 2800) {
            EXPECT_EQ(LastReply().substr(261), zero_d) << block.size();
        }
    }
}

TEST_F(Verification, OldestRecordIsReusedByThe1025thAddress)
{
    for (int i = 0; i < MAX_CHALLENGES; i++) {
        // Gives each record its own time, with record 0 the oldest at 10 and record 1 next at 11.
        realtime = 10 + i;
        // Spreads i over two octets so that all addresses differ: i = 1023 gives 10.3.255.1.
        net_address_t from = {{10, uint8_t(i >> 8), uint8_t(i), 1}, htons(27001)};
        EXPECT_EQ(SV_ChallengeRecord(from), i);
    }
    std::string oldest(reinterpret_cast<char *>(server_static.challenges[0].secret), 128);
    realtime = 5000;
    net_address_t newcomer = {{172, 16, 0, 1}, htons(27001)};
    EXPECT_EQ(SV_ChallengeRecord(newcomer), 0);
    // A record that changes owner gets a new secret, so the former address's secret is not handed
    // to the newcomer.
    EXPECT_NE(std::string(reinterpret_cast<char *>(server_static.challenges[0].secret), 128),
              oldest);
    EXPECT_EQ(server_static.challenges[0].time, 5000);
    // The next oldest goes next; a known address keeps its record.
    EXPECT_EQ(SV_ChallengeRecord(net_address_t{{10, 0, 5, 1}, 0}), 5);
    // Record 0 now carries the time 5000, which leaves record 1 with time 11 as the oldest. The
    // port of 0 plays no part, since records go by address alone.
    EXPECT_EQ(SV_ChallengeRecord(net_address_t{{172, 16, 0, 2}, 0}), 1);
}

TEST_F(Verification, WithoutAKeyFileEveryChallengeIsRefused)
{
    // Drops the keys the fixture loaded; they have to go before verification starts again with a
    // path that does not exist.
    Verify_Reset();
    StartVerification(dir_ + "/absent.txt");
    Request("getchallenge 1 " + Hex(std::string(128, 'a')));
    EXPECT_EQ(LastReply(), Refused());
    EXPECT_EQ(server_static.challenges[0].time, 0);
}

TEST_F(Verification, ConnectRefusals)
{
    std::string s = Exchange();
    uint32_t good = keys_.build_checksums[3];
    uint32_t bad = good + 1;
    // good + 1 may itself be an accepted checksum, so bad moves up by one on each match the loop
    // meets.
    for (uint32_t accepted : keys_.build_checksums)
        bad = accepted == bad ? bad + 1 : bad;
    std::string wrong = s;
    // Flips a single bit and leaves length and digits valid, so only the comparison with the
    // stored secret can refuse it.
    wrong[77] ^= 1;

    // Braced initialisers are evaluated from left to right, so the six Connect calls run in the
    // order written and their replies can be matched by index. In turn they have an old version,
    // 255 digits instead of 256, an address without a record, a wrong secret, an unknown checksum
    // and a character that is no hex digit.
    struct {
        std::string out;
        std::string reply;
        std::string console;
    } cases[] = {
        {Connect(Hex(s), good, "\\name\\a", kPeer, "27"), kMark + "n\nServer is version 2.40.\n",
         "* rejected connect from version 27\n"},
        {Connect(Hex(s).substr(0, 255), good, "\\name\\a"), kMark + "n\nShort challenge.\n", ""},
        {Connect(Hex(s), good, "\\name\\a", net_address_t{{10, 0, 0, 6}, htons(27001)}),
         kMark + "n\nNo challenge for address.\n", ""},
        {Connect(Hex(wrong), good, "\\name\\a"), BadChallenge(), ""},
        {Connect(Hex(s), bad, "\\name\\a"), BadChallenge(), ""},
        {Connect(Hex(s).replace(10, 2, "G0"), good, "\\name\\a"), BadChallenge(), ""},
    };
    // The first reply belongs to Exchange, so case i is answered by replies[1 + i].
    ASSERT_EQ(replies.size(), 1u + 6u);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(replies[1 + i].bytes, cases[i].reply) << i;
        EXPECT_EQ(cases[i].out, cases[i].console) << i;
    }
}

TEST_F(Verification, AcceptedConnectReachesAdmissionWithItsUserinfo)
{
    std::string s = Exchange();
    connect_request_t request{};
    net_address_t second_port = kPeer;
    second_port.port = htons(28000);
    // Lower-case digits, a second port of the same address, the password key dropped.
    std::string lower = Hex(s);
    for (char &c : lower)
        c = char(tolower(c));
    ASSERT_TRUE(Check(lower, keys_.build_checksums[0], "\\name\\bob\\password\\x\\topcolor\\3",
                      &request, second_port));
    // Only the password key and its value are gone; the other keys keep their order.
    EXPECT_STREQ(request.userinfo, "\\name\\bob\\topcolor\\3");
    // 40000 is above 32767, so a signed 16-bit field would not give it back.
    EXPECT_EQ(request.kport, 40000);
    EXPECT_FALSE(request.spectator);
    EXPECT_TRUE(NET_SameAddress(request.from, second_port));
    // Accepted requests send nothing before admission.
    EXPECT_EQ(replies.size(), 1u);
    // The record is unchanged: the same secret serves again.
    ASSERT_TRUE(Check(Hex(s), keys_.build_checksums[7], "\\name\\bob", &request));
}

TEST_F(Verification, PasswordsForPlayersAndSpectators)
{
    std::string s = Hex(Exchange());
    uint32_t sum = keys_.build_checksums[1];
    connect_request_t request{};

    // The word none, in either case, means that no password is required.
    Cvar_Set("password", "none");
    EXPECT_TRUE(Check(s, sum, "\\name\\p", &request));
    Cvar_Set("password", "NONE");
    EXPECT_TRUE(Check(s, sum, "\\name\\p", &request));

    Cvar_Set("password", "secret");
    replies.clear();
    // Connect is used where a refusal is expected, because Check discards the console line
    // compared here.
    std::string line = Connect(s, sum, "\\name\\p\\password\\guess");
    EXPECT_EQ(line, "10.0.0.5:27001:password failed\n");
    EXPECT_EQ(LastReply(), kMark + "n\nserver requires a password\n\n");
    EXPECT_TRUE(Check(s, sum, "\\name\\p\\password\\secret", &request));
    EXPECT_STREQ(request.userinfo, "\\name\\p");

    // An empty spectator password admits spectators; the star key marks them.
    EXPECT_TRUE(Check(s, sum, "\\spectator\\1\\name\\w", &request));
    EXPECT_TRUE(request.spectator);
    // The client's spectator key is taken out and *spectator is added at the end, so the mark in
    // the stored userinfo is the server's own.
    EXPECT_STREQ(request.userinfo, "\\name\\w\\*spectator\\1");
    // A spectator value of 0 makes the client a player, so the player password applies.
    EXPECT_TRUE(Check(s, sum, "\\spectator\\0\\name\\w\\password\\secret", &request));
    EXPECT_FALSE(request.spectator);

    Cvar_Set("spectator_password", "watch");
    replies.clear();
    line = Connect(s, sum, "\\spectator\\1\\name\\w");
    EXPECT_EQ(line, "10.0.0.5:27001:spectator password failed\n");
    EXPECT_EQ(LastReply(), kMark + "n\nrequires a spectator password\n\n");
    // The value of the spectator key doubles as the password: once spectator_password is set, 1 no
    // longer suffices and the value has to match.
    EXPECT_TRUE(Check(s, sum, "\\spectator\\watch\\name\\w", &request));
    EXPECT_TRUE(request.spectator);
}

TEST_F(Verification, UserinfoIsCutTo1022Characters)
{
    std::string s = Hex(Exchange());
    connect_request_t request{};
    // 6 + 1200 = 1206 characters, which is over both limits.
    std::string userinfo = "\\name\\" + std::string(1200, 'u');
    // The tokenizer keeps 1023 characters of a word; the request keeps 1022 of them.
    Check(s, keys_.build_checksums[0], userinfo, &request);
    // With its terminator the stored userinfo takes 1023 bytes.
    EXPECT_EQ(strlen(request.userinfo), 1022u);
}

} // namespace
