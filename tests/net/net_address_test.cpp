/*
 * Checks how addresses are read from text, printed and compared. A table of texts goes through
 * NET_StringToAddress, and the single tests cover the length limit, both printed forms, the way
 * there and back, and equality with and without the port. The port is held in network byte order,
 * so expected values are converted on the way in or read back through ntohs.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "support/case_names.h"
#include <string>

#include "net/net_address.h"

namespace
{

// Takes plain ints and casts each one, because brace initialisation refuses to narrow an int
// variable to a byte by itself.
net_address_t Address(int a, int b, int c, int d, int port)
{
    net_address_t address{{uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)}, htons(uint16_t(port))};
    return address;
}

struct ParseCase {
    const char *name;
    const char *text;
    uint8_t ip[4];
    int port;
};

class AddressParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(AddressParse, GivesOctetsAndPort)
{
    const ParseCase &c = GetParam();
    net_address_t out{};
    ASSERT_EQ(NET_StringToAddress(c.text, &out), 1);
    EXPECT_EQ(out.ip[0], c.ip[0]);
    EXPECT_EQ(out.ip[1], c.ip[1]);
    EXPECT_EQ(out.ip[2], c.ip[2]);
    EXPECT_EQ(out.ip[3], c.ip[3]);
    EXPECT_EQ(ntohs(out.port), c.port);
}

// A text without a port gives port 0, not a default. The last case shows that an unusable number
// still returns 1, with all four octets at 255.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddressParse,
    ::testing::Values(ParseCase{"WithPort", "10.0.0.1:27500", {10, 0, 0, 1}, 27500},
                      ParseCase{"WithoutPort", "10.0.0.1", {10, 0, 0, 1}, 0},
                      ParseCase{"HighestPort", "192.168.1.2:65535", {192, 168, 1, 2}, 65535},
                      // several colons: the host ends at the first, the port is the last
                      ParseCase{"SeveralColons", "127.0.0.1:1:2", {127, 0, 0, 1}, 2},
                      // a host name, resolved locally
                      ParseCase{"HostName", "localhost:1:2", {127, 0, 0, 1}, 2},
                      // a text that begins with a digit is converted, never looked up
                      ParseCase{"DigitFirstNeverLookedUp", "1nosuchhost", {255, 255, 255, 255}, 0}),
    CaseName());

TEST(Address, TooLongForTheWorkAreaIsRefusedAndLeavesTheOutputAlone)
{
    // A recognisable value, so that a partial write by the refused call would be noticed.
    net_address_t out = Address(1, 2, 3, 4, 5);
    std::string text = "10.0.0.1:" + std::string(130, '7');
    EXPECT_EQ(NET_StringToAddress(text.c_str(), &out), 0);
    EXPECT_TRUE(NET_SameAddress(out, Address(1, 2, 3, 4, 5)));

    // Nine characters of address and colon, 113 zeros and five digits make 127, a length that is
    // still accepted. The leading zeros do not change the port.
    std::string longest = "10.0.0.1:" + std::string(127 - 9 - 5, '0') + "27500";
    ASSERT_EQ(longest.size(), 127u);
    ASSERT_EQ(NET_StringToAddress(longest.c_str(), &out), 1);
    EXPECT_EQ(ntohs(out.port), 27500);
}

TEST(Address, PrintsFullAndBaseForms)
{
    net_address_t address = Address(192, 168, 1, 2, 27500);
    EXPECT_STREQ(NET_AddressToString(address), "192.168.1.2:27500");
    EXPECT_STREQ(NET_BaseAddressToString(address), "192.168.1.2");
    // The longest text an address can give: 21 characters and the terminating zero.
    EXPECT_STREQ(NET_AddressToString(Address(255, 255, 255, 255, 65535)), "255.255.255.255:65535");
}

TEST(Address, RoundTripsThroughText)
{
    net_address_t address = Address(10, 20, 30, 40, 1234);
    net_address_t back{};
    ASSERT_EQ(NET_StringToAddress(NET_AddressToString(address), &back), 1);
    EXPECT_TRUE(NET_SameAddress(address, back));
}

TEST(Address, ComparesWholeAndBase)
{
    net_address_t a = Address(10, 0, 0, 1, 27500);
    EXPECT_TRUE(NET_SameAddress(a, a));
    EXPECT_FALSE(NET_SameAddress(a, Address(10, 0, 0, 1, 27501)));
    EXPECT_TRUE(NET_SameBaseAddress(a, Address(10, 0, 0, 1, 27501)));
    // Differs only in the last octet, and the case below only in the first, so a comparison that
    // skips either end would be caught.
    EXPECT_FALSE(NET_SameBaseAddress(a, Address(10, 0, 0, 2, 27500)));
    EXPECT_FALSE(NET_SameAddress(a, Address(11, 0, 0, 1, 27500)));
}

} // namespace
