// The master's datagrams: the list reply's exact bytes and its split into
// datagrams, what each incoming datagram is taken for, and the status check.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "master_protocol.h"

namespace
{

// Takes the port as a plain number and stores it in network order, the order the list carries:
// 27500 is 0x6b6c and goes out as the bytes 6b 6c.
net_address_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    net_address_t address{{a, b, c, d}, htons(port)};
    return address;
}

std::vector<net_address_t> Servers(int count)
{
    std::vector<net_address_t> servers;
    for (int i = 0; i < count; i++)
        servers.push_back(Address(10, uint8_t(i >> 8), uint8_t(i), 1, uint16_t(27500 + i)));
    return servers;
}

// The length comes from the string, so zero bytes inside it count. A case with a zero needs an
// explicit length, since a plain literal ends at its first zero. The heartbeat stays null where
// only the kind matters.
ms_datagram_t Classify(const std::string &bytes, ms_heartbeat_t *heartbeat = nullptr)
{
    return MS_Classify(reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()),
                       heartbeat);
}

bool StatusReply(const std::string &bytes)
{
    return MS_IsStatusReply(reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()));
}

TEST(MasterList, TwoServersInExactBytes)
{
    std::vector<net_address_t> servers = {Address(1, 2, 3, 4, 27500), Address(10, 0, 0, 1, 5)};
    uint8_t out[MASTER_LIST_DATAGRAM_MAX];
    ASSERT_EQ(MS_ListDatagrams(2), 1);
    // Returns the bytes written: 6 for the mark and "d\n", then 6 per server, 18 here.
    int length = MS_EncodeListDatagram(servers.data(), 2, 0, out);
    const std::vector<uint8_t> expected = {0xff, 0xff, 0xff, 0xff, 'd', '\n', 1, 2, 3,
                                           4,    0x6b, 0x6c, 10,   0,   0,    1, 0, 5};
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), expected);
}

TEST(MasterList, SplitsIntoDatagramsOfAtMost1400BytesEndingWithOneNotFull)
{
    struct split_t {
        int servers;
        std::vector<int> lengths;
    };
    // The 6-byte head and 232 entries of 6 bytes make 1398; one more entry would make 1404, over
    // the limit. The count is therefore servers / 232 + 1: 500 gives 3 datagrams, the last with
    // the remaining 500 - 464 = 36 entries.
    const split_t cases[] = {
        {0, {6}},
        {1, {12}},
        {231, {6 + 231 * 6}},
        {232, {1398, 6}}, // a full datagram is followed by an empty one that ends the list
        {233, {1398, 12}},
        {500, {1398, 1398, 6 + 36 * 6}},
    };
    for (const split_t &c : cases) {
        SCOPED_TRACE(c.servers);
        std::vector<net_address_t> servers = Servers(c.servers);
        ASSERT_EQ(MS_ListDatagrams(c.servers), int(c.lengths.size()));
        // Kept across the inner loop because the decoder appends: the whole list is rebuilt from
        // its datagrams in order.
        std::vector<net_address_t> decoded;
        for (int i = 0; i < MS_ListDatagrams(c.servers); i++) {
            uint8_t out[MASTER_LIST_DATAGRAM_MAX];
            int length = MS_EncodeListDatagram(servers.data(), c.servers, i, out);
            EXPECT_EQ(length, c.lengths[size_t(i)]);
            bool last = false;
            ASSERT_TRUE(MS_DecodeListDatagram(out, length, &decoded, &last));
            EXPECT_EQ(last, i + 1 == MS_ListDatagrams(c.servers));
        }
        ASSERT_EQ(decoded.size(), servers.size());
        for (size_t i = 0; i < servers.size(); i++)
            EXPECT_TRUE(NET_SameAddress(decoded[i], servers[i])) << i;
    }
}

TEST(MasterList, ReaderRefusesWhatIsNotAListDatagram)
{
    // The literals are broken after \xff because a hex escape takes in every hex digit that
    // follows, and 'd' and 'e' are hex digits. The last case holds 233 whole entries, so only its
    // size makes it wrong.
    const std::string cases[] = {
        "",
        "\xff\xff\xff\xff"
        "d",
        "\xff\xff\xff\xff"
        "d\n\x01\x02\x03", // a part of an entry
        "\xff\xff\xff\xff"
        "e\n", // another reply
        "\xff\xff\xff\xfe"
        "d\n", // no out-of-band mark
        std::string("\xff\xff\xff\xff"
                    "d\n") +
            std::string(1398, '\x01'), // 1404 bytes
    };
    for (const std::string &bytes : cases) {
        std::vector<net_address_t> servers;
        bool last = false;
        EXPECT_FALSE(MS_DecodeListDatagram(reinterpret_cast<const uint8_t *>(bytes.data()),
                                           int(bytes.size()), &servers, &last))
            << bytes.size();
        // A refusal must leave no entries behind in the caller's list.
        EXPECT_TRUE(servers.empty());
    }
}

TEST(MasterDatagrams, EachIsTakenForWhatItIs)
{
    struct case_t {
        std::string bytes;
        ms_datagram_t kind;
    };
    // 2147483647 is the largest sequence accepted and one more is refused. The sequence may be
    // negative, the client count may not. A trailing zero byte is accepted after a list request
    // but not after a heartbeat.
    const case_t cases[] = {
        {"a\n1\n0\n", MS_HEARTBEAT},
        {"a\n-7\n32\n", MS_HEARTBEAT},
        {"a\n2147483647\n3\n", MS_HEARTBEAT},
        {"a\n2147483648\n3\n", MS_MALFORMED},
        {"a\n99999999999999999999\n3\n", MS_MALFORMED},
        {"a\n1\n0", MS_MALFORMED},
        {std::string("a\n1\n0\n\0", 7), MS_MALFORMED},
        {"a\n\n0\n", MS_MALFORMED},
        {"a\n1\n-1\n", MS_MALFORMED},
        {"a\n1 \n0\n", MS_MALFORMED},
        {"a\n1\n0\n5\n", MS_MALFORMED},
        {"C\n", MS_FAREWELL},
        {"C", MS_MALFORMED},
        {std::string("c\n\0", 3), MS_LIST_REQUEST},
        {"c\n", MS_LIST_REQUEST},
        {"c\nx", MS_MALFORMED},
        {std::string("k\0", 2), MS_PING},
        {"\xff\xff\xff\xffn\\hostname\\x\n", MS_PRINTED_TEXT},
        {"\xff\xff\xff\xffl", MS_OTHER_OUT_OF_BAND},
        {"\xff\xff\xff\xff", MS_OTHER_OUT_OF_BAND},
        {"", MS_MALFORMED},
        {"status", MS_MALFORMED},
    };
    for (const case_t &c : cases)
        EXPECT_EQ(Classify(c.bytes), c.kind) << c.bytes;

    ms_heartbeat_t heartbeat;
    ASSERT_EQ(Classify("a\n-7\n32\n", &heartbeat), MS_HEARTBEAT);
    EXPECT_EQ(heartbeat.sequence, -7);
    EXPECT_EQ(heartbeat.clients, 32);
}

TEST(MasterDatagrams, StatusReplyNeedsAServerinfoLine)
{
    EXPECT_TRUE(StatusReply("\xff\xff\xff\xffn\\hostname\\arena\\map\\start\n"));
    // Player lines may follow; the check asks only for the serverinfo line in front of them.
    EXPECT_TRUE(StatusReply("\xff\xff\xff\xffn\\*version\\2.40\n3 0 1 20 \"a\" \"b\" 1 2\n"));
    EXPECT_FALSE(StatusReply("\xff\xff\xff\xffn\\hostname\\arena"));         // no line end
    EXPECT_FALSE(StatusReply("\xff\xff\xff\xffnhostname\\arena\n"));         // no backslash first
    EXPECT_FALSE(StatusReply(std::string("\xff\xff\xff\xffn\\a\0b\n", 11))); // a zero in the line
    EXPECT_FALSE(StatusReply("\xff\xff\xff\xffn\n"));
    EXPECT_FALSE(StatusReply("\xff\xff\xff\xffl"));
    EXPECT_FALSE(StatusReply("\\hostname\\arena\n"));
}

} // namespace
