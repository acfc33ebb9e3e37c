// The client's reading of a status reply.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "oob_client.h"
#include "status_client.h"

namespace
{

TEST(ClientStatus, ServerinfoPairsAndPlayerLines)
{
    // The reply is four 0xff bytes and an "n", a line of key and value pairs, one line per player
    // and a closing zero. The zero is appended as a string of its own because a literal would end
    // at it.
    std::string reply = std::string("\xff\xff\xff\xffn") + "\\hostname\\x y\\map\\start\n" +
                        "12 4 2 9999 \"bob\" \"base\" 13 0\n" + "7 -1 0 35 \"a b\" \"\" 0 4\n" +
                        "not a player\n" + std::string(1, '\0');
    std::string text;
    ASSERT_TRUE(KC_PrintedText(reply, &text));
    kc_status_t status = KC_ParseStatus(text);
    ASSERT_EQ(status.serverinfo.size(), 2u);
    EXPECT_EQ(status.serverinfo[1].first, "map");
    EXPECT_EQ(status.serverinfo[1].second, "start");
    // The line "not a player" does not have the fields of a player and is skipped without failing
    // the whole reply.
    ASSERT_EQ(status.players.size(), 2u);
    EXPECT_EQ(status.players[1].name, "a b");
    EXPECT_EQ(status.players[1].frags, -1);
    EXPECT_EQ(status.players[1].bottom_colour, 4);
    // An empty skin still takes up its column, so the colours stay aligned.
    EXPECT_EQ(KC_FormatStatus(status), "\"hostname\" \"x y\"\n\"map\" \"start\"\n\n"
                                       "userid frags time ping name             skin     colours\n"
                                       "12     4     2    9999 bob              base     13 0\n"
                                       "7      -1    0    35   a b                       0 4\n");
    // A reply that does not start with the printed-text header is refused.
    EXPECT_FALSE(KC_PrintedText("l", &text));
}

TEST(ClientStatus, JsonKeepsEveryFieldAndReplacesBytesThatAreNotUtf8)
{
    kc_status_t status;
    status.serverinfo = {{"hostname", "arena \"one\""}, {"map", "start"}};
    // The name is split into two literals because a hex escape takes every hex digit that follows,
    // and "\xe9b" would be read as one number. The byte 0xe9 followed by "b" is not UTF-8 and must
    // become U+FFFD; 0x01 is valid but has to be escaped in JSON.
    status.players.push_back({3, -2, 7, 48,
                              "b\xe9"
                              "b\x01",
                              "base", 13, 4});
    const std::string text = KC_StatusJson(status, "10.0.0.1:27500");
    ASSERT_EQ(text.back(), '\n');
    nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json["server"], "10.0.0.1:27500");
    // A braced list of pairs that each begin with a string becomes a JSON object, so this compares
    // by key and not by order.
    EXPECT_EQ(json["serverinfo"],
              (nlohmann::json{{"hostname", "arena \"one\""}, {"map", "start"}}));
    EXPECT_EQ(json["players"], nlohmann::json::parse(R"([{"userid": 3, "frags": -2, "time": 7,
        "ping": 48, "name": "b\ufffdb\u0001", "skin": "base", "top_colour": 13,
        "bottom_colour": 4}])"));
    // Without players the key must still hold an empty array, not null.
    EXPECT_EQ(nlohmann::json::parse(KC_StatusJson(kc_status_t{}, "h"))["players"],
              nlohmann::json::array());
}

TEST(ClientStatus, ServerTextWithAndWithoutPort)
{
    net_address_t a{};
    ASSERT_TRUE(KC_ParseServer("127.0.0.1", &a));
    // The port is kept in network byte order and has to be converted before comparing; 27500 is
    // the default when the text names none.
    EXPECT_EQ(ntohs(a.port), 27500);
    ASSERT_TRUE(KC_ParseServer("127.0.0.1:27600", &a));
    EXPECT_EQ(ntohs(a.port), 27600);
    EXPECT_FALSE(KC_ParseServer("", &a));
    EXPECT_FALSE(KC_ParseServer(std::string(300, '1'), &a));
}

} // namespace
