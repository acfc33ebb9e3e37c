// The client's sign-on: the server's answers, read from their bytes, name
// the commands the client sends next, through to "begin".
#include <gtest/gtest.h>

#include <memory>

#include "client_bytes.h"
#include "common/checksum.h"
#include "server_message_reader.h"
#include "signon_driver.h"

namespace
{

using Commands = std::vector<std::string>;

// Plays the server's side of the sign-on. Each step feeds one datagram to the reader and compares
// the commands the driver returns; cl and signon keep their state between steps, so the order of
// the steps within a test matters.
class ClientSignonTest : public ClientStateTest
{
  protected:
    void SetUp() override
    {
        ClientStateTest::SetUp();
        // Stands in for the lookup of a local map: only maps/start.bsp is found, with checksum -5.
        // The checksum is set even when the answer is false, so a 0 in the later prespawn shows
        // that the driver ignores it for a map that was not found.
        signon.local_map = [](const cl_state_t &c, int32_t *checksum) {
            *checksum = -5;
            return c.model_list.size() > 1 && c.model_list[1] == "maps/start.bsp";
        };
    }
    // Reads one datagram of answers and returns what the client sends back.
    Commands Answer(const Bytes &bytes)
    {
        // Every datagram gets the next sequence number, as consecutive datagrams from a server
        // would.
        EXPECT_TRUE(Read(bytes, ++sequence)) << cl->error;
        return CL_SignonCommands(cl.get(), &signon);
    }
    // Code 9 carries console text as a zero-terminated string. The line end has to be part of the
    // text, since without one the line counts as unfinished.
    static Bytes Stuff(const std::string &text) { return Bytes().B({9}).Str(text); }

    cl_signon_t signon;
    int sequence = 0;
};

TEST_F(ClientSignonTest, FollowsTheServersAnswersToBegin)
{
    Bytes data;
    // The 7 is the server's spawn count, which comes back in each command up to "begin 7".
    data.B({11}).L(28).L(7).Str("mp").B({0}).Str("Arena");
    for (int i = 0; i < 10; i++)
        data.F(1);
    data.B({32, 0}).Add(Stuff("fullserverinfo \"\\maxclients\\8\\map\\start\"\n"));
    EXPECT_EQ(Answer(data), Commands{"soundlist 7 0"});
    EXPECT_STREQ(Info_ValueForKey(cl->server_info, "map"), "start");

    // A list message holds a start index, names closed by an empty one, and the index to continue
    // from. A next index of 1 makes the client ask for the same list from there; 0 ends the list
    // and moves it on to the models.
    EXPECT_EQ(Answer(Bytes().B({46, 0}).Str("a.wav").Str("").B({1})), Commands{"soundlist 7 1"});
    EXPECT_EQ(Answer(Bytes().B({46, 1}).Str("b.wav").Str("").B({0})), Commands{"modellist 7 0"});
    // With the model list complete the map's name is known, so the prespawn can carry the checksum
    // from local_map, here -5.
    EXPECT_EQ(Answer(Bytes().B({45, 0}).Str("maps/start.bsp").Str("").B({0})),
              Commands{"prespawn 7 0 -5"});
    // From here the server itself names the next command: text starting with "cmd" is sent back
    // without that word.
    EXPECT_EQ(Answer(Bytes().B({12, 0}).Str("m").Add(Stuff("cmd prespawn 7 1\n"))),
              Commands{"prespawn 7 1"});
    EXPECT_EQ(Answer(Stuff("cmd spawn 7 0\n")), Commands{"spawn 7 0"});
    EXPECT_FALSE(signon.begun);
    EXPECT_EQ(Answer(Bytes().B({38, 11}).L(0).Add(Stuff("skins\n"))), Commands{"begin 7"});
    EXPECT_TRUE(signon.begun);
    // Names are stored from the slot after the start index: a.wav from index 0 lands in slot 1,
    // b.wav from index 1 in slot 2.
    EXPECT_EQ(cl->sound_list[2], "b.wav");
}

TEST_F(ClientSignonTest, CommandTextIsCutIntoLinesAndWaitsForItsEnd)
{
    // Without a line end the text is only kept. The next datagram completes it to "cmd prespawn 7
    // 2".
    EXPECT_EQ(Answer(Stuff("cmd prespawn 7")), Commands{});
    // A semicolon separates commands only outside quotes, so "a;b" stays whole.
    EXPECT_EQ(Answer(Stuff(" 2\ncmd say \"a;b\";cmd pings\n")),
              (Commands{"prespawn 7 2", "say \"a;b\"", "pings"}));
    EXPECT_TRUE(cl->stuffed_text.empty());

    // Text that never ends its line is not held without bound.
    for (int i = 0; i < 9; i++)
        Answer(Stuff(std::string(1000, 'x')));
    // The 9000 characters were dropped and noted once as ignored. The next command must then be
    // read by itself, not as the tail of the dropped text.
    EXPECT_TRUE(cl->stuffed_text.empty());
    ASSERT_EQ(signon.ignored.size(), 1u);
    EXPECT_EQ(Answer(Stuff("cmd pings\n")), Commands{"pings"});
}

TEST_F(ClientSignonTest, OnlyKnownCommandTextsAreRun)
{
    // The bare "cmd" has nothing to send, so it gives no command and does not appear among the
    // ignored texts either.
    EXPECT_EQ(Answer(Stuff("bf\nexec autoexec.cfg\nalias x quit\ncmd\n")), Commands{});
    EXPECT_EQ(signon.ignored, (Commands{"bf", "exec autoexec.cfg", "alias x quit"}));

    // Set by hand to show that "reconnect" clears it and starts the sign-on over with "new".
    signon.begun = true;
    EXPECT_EQ(Answer(Stuff("changing\n")), Commands{});
    EXPECT_TRUE(signon.changing);
    EXPECT_EQ(Answer(Stuff("reconnect\n")), Commands{"new"});
    EXPECT_FALSE(signon.begun);
    EXPECT_EQ(Answer(Stuff("disconnect\n")), Commands{});
    EXPECT_TRUE(cl->disconnected);
}

TEST_F(ClientSignonTest, AMapTheClientLacksIsNamedZeroUnlessFetched)
{
    // No server data is read in this test, so the spawn count the commands carry is set directly.
    cl->server.spawn_count = 2;
    const Bytes list = Bytes().B({45, 0}).Str("maps/other.bsp").Str("").B({0});
    EXPECT_EQ(Answer(list), Commands{"prespawn 2 0 0"});

    // Fetched block by block; the checksum is the fetched map's.
    signon.download_maps = true;
    std::vector<uint8_t> saved;
    signon.save_map = [&](const std::string &name, const std::vector<uint8_t> &file) {
        EXPECT_EQ(name, "maps/other.bsp");
        saved = file;
    };
    // The version and 30 zeros make 31 * 4 = 124 bytes, the offset and length of 15 lumps.
    Bytes map; // a map of empty lumps
    map.L(30);
    for (int i = 0; i < 30; i++)
        map.L(0);
    EXPECT_EQ(Answer(list), Commands{"download maps/other.bsp"});
    // A block holds its size, the percentage done and then its bytes: 100 of 124 bytes are 80
    // percent. Anything below 100 is answered with a request for the next block.
    Bytes first = Bytes().B({41}).S(100).B({80});
    first.data.insert(first.data.end(), map.data.begin(), map.data.begin() + 100);
    EXPECT_EQ(Answer(first), Commands{"nextdl"});
    // The remaining 24 bytes arrive with 100 percent, which ends the download; the map is saved
    // and the sign-on goes on.
    Bytes last = Bytes().B({41}).S(24).B({100});
    last.data.insert(last.data.end(), map.data.begin() + 100, map.data.end());
    const int32_t checksum = int32_t(COM_BlockDigest32(nullptr, 0));
    EXPECT_EQ(Answer(last), Commands{"prespawn 2 0 " + std::to_string(checksum)});
    EXPECT_EQ(saved, map.data);
    EXPECT_EQ(Answer(Bytes().B({3, 0, 1})), Commands{}) << "nothing more to answer";

    // Refused: the sign-on goes on and the server judges the 0.
    EXPECT_EQ(Answer(list), Commands{"download maps/other.bsp"});
    // A size of -1 comes without any data and means that the server will not send the file.
    EXPECT_EQ(Answer(Bytes().B({41}).S(-1).B({0})), Commands{"prespawn 2 0 0"});
}

} // namespace
