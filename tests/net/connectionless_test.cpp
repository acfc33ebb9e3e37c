// Ping, status, the frag log, the remote console and malformed requests.
#include <cstdio>
#include <gtest/gtest.h>

#include "connectionless_fixture.h"
#include "console/frag_log.h"

namespace
{

using Connectionless = ConnectionlessTest;

// A request is matched by its first word, so the trailing newline and the extra words make no
// difference. The answer is the bare byte, without the mark that opens a status reply.
TEST_F(Connectionless, PingAndTheLoneKGetTheSingleByteL)
{
    for (const std::string &request : {std::string("ping"), std::string("k"), std::string("k\n"),
                                       std::string("ping extra words")}) {
        replies.clear();
        EXPECT_EQ(Request(request), "") << request;
        ASSERT_EQ(replies.size(), 1u) << request;
        EXPECT_EQ(replies[0].bytes, "l");
        EXPECT_TRUE(NET_SameAddress(replies[0].to, kPeer));
    }
}

TEST_F(Connectionless, UnknownRequestsPrintTheBadPacketLineOnly)
{
    // Names must match in full and in case, so pingx, kk and PING are unknown requests and not
    // forms of ping or k.
    for (const std::string &request : {std::string("pingx"), std::string("kk"), std::string("lx"),
                                       std::string("PING"), std::string("")}) {
        EXPECT_EQ(Request(request),
                  "bad connectionless packet from 10.0.0.5:27001:\n" + request + "\n")
            << request;
    }
    EXPECT_TRUE(replies.empty());
    // A line without an end, longer than the reader's area, is cut at 2047 characters.
    std::string endless(2800, 'x');
    EXPECT_EQ(Request(endless),
              "bad connectionless packet from 10.0.0.5:27001:\n" + endless.substr(0, 2047) + "\n");
}

TEST_F(Connectionless, AcknowledgementIsPrinted)
{
    EXPECT_EQ(Request("l"), "A2A_ACK from 10.0.0.5:27001\n");
    EXPECT_TRUE(replies.empty());
}

TEST_F(Connectionless, StatusListsServerinfoAndPlayersWithClampedColours)
{
    Info_SetValue(server_static.info, "map", "start", MAX_SERVERINFO_STRING);
    auto seat = [](int slot, int state, bool spectator, const char *name, const char *userinfo) {
        client_record_t &c = server_static.clients[slot];
        c.state = state;
        c.spectator = spectator;
        c.userid = slot + 10;
        c.old_frags = slot * 2;
        c.connection_started = realtime - 130;
        snprintf(c.name, sizeof(c.name), "%s", name);
        snprintf(c.userinfo, sizeof(c.userinfo), "%s", userinfo);
    };
    seat(1, CLIENT_SPAWNED, true, "watcher", "\\name\\watcher");
    seat(2, CLIENT_CONNECTED, false, "bob", "\\skin\\base\\topcolor\\20\\bottomcolor\\-3");
    seat(3, CLIENT_ZOMBIE, false, "gone", "");
    seat(4, CLIENT_CONNECTED, true, "eye", "");
    EXPECT_EQ(Request("status"), "");
    ASSERT_EQ(replies.size(), 1u);
    // Slot 2 alone is listed: 1 and 4 are spectators and 3 is a zombie. Its userid is 2 + 10 = 12,
    // its frags 2 * 2 = 4, its 130 seconds count as 2 full minutes, and the colours 20 and -3 are
    // clamped to 13 and 0. The closing zero byte is added as a counted string, since a literal
    // would end at it.
    EXPECT_EQ(replies[0].bytes, kMark + "n" + server_static.info + "\n" +
                                    "12 4 2 9999 \"bob\" \"base\" 13 0\n" + std::string(1, '\0'));
}

// Sets up the two log buffers in the middle of a run: sequence 3 is being filled in log[1] while
// log[0] holds the completed sequence 2. Data is sent only while frag_log_file is set, which the
// tests do themselves. TearDown closes the file and nulls the pointer, so the next test starts
// with logging off.
class FragLogReply : public ConnectionlessTest
{
  protected:
    void SetUp() override
    {
        ConnectionlessTest::SetUp();
        for (int i = 0; i < 2; i++)
            SZ_Init(&server_static.log[i], server_static.log_buffers[i], FRAG_LOG_BUFFER_SIZE,
                    true);
        server_static.log_sequence = 3;
        SZ_AppendText(&server_static.log[0], "\\a\\b\\\n"); // sequence 2, completed
        SZ_AppendText(&server_static.log[1], "\\c\\d\\\n"); // sequence 3, being filled
    }
    void TearDown() override
    {
        if (frag_log_file) fclose(frag_log_file);
        frag_log_file = nullptr;
        ConnectionlessTest::TearDown();
    }
};

TEST_F(FragLogReply, SequenceRepliesAndNoLogAnswer)
{
    Request("log 1");
    EXPECT_EQ(LastReply(), "m"); // frag logging is off
    frag_log_file = tmpfile();
    Request("log 2");
    EXPECT_EQ(LastReply(), "m"); // already has the last completed sequence
    const std::string data = "stdlog 2\n\\a\\b\\\n" + std::string(1, '\0');
    // Claiming to hold sequence 2 takes exactly the form above; a missing number, a different
    // argument or an extra word gets the data.
    for (const char *request : {"log 1", "log", "log 2 extra", "log x"}) {
        Request(request);
        EXPECT_EQ(LastReply(), data) << request;
    }
}

TEST_F(FragLogReply, AFullBufferGoesOutWhole)
{
    frag_log_file = tmpfile();
    SZ_Clear(&server_static.log[0]);
    std::string lines;
    // Each line is 20 characters, so the loop leaves between 1 and 20 bytes free: close to full
    // without overflowing.
    while (lines.size() + 20 < FRAG_LOG_BUFFER_SIZE)
        lines += "\\killer12\\killed34\\\n";
    SZ_AppendText(&server_static.log[0], lines.c_str());
    Request("log");
    EXPECT_EQ(LastReply(), "stdlog 2\n" + lines + std::string(1, '\0'));
    EXPECT_GT(LastReply().size(), 1454u - 40u);
}

TEST_F(Connectionless, RemoteConsoleRunsTheCommandAndRepliesWithItsOutput)
{
    Cvar_Set("rcon_password", "hunter2");
    std::string console = Request("rcon hunter2 echo hello there");
    // The console gets the request line, with the password left out and a space after each joined
    // word. What the command prints goes into the reply instead.
    EXPECT_EQ(console, "Rcon from 10.0.0.5:27001:\necho hello there \n");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes.substr(0, 5), kMark + "n");
    EXPECT_NE(replies[0].bytes.find("hello there"), std::string::npos) << replies[0].bytes;
    EXPECT_EQ(replies[0].bytes.back(), '\0');

    Request("rcon hunter2 rcon_password");
    EXPECT_EQ(LastReply(), kMark + "n\"rcon_password\" is \"hunter2\"\n" + std::string(1, '\0'));
}

TEST_F(Connectionless, BadOrMissingPasswordsAreRefusedAndNeverShown)
{
    for (const char *set : {"", "hunter2"}) {
        Cvar_Set("rcon_password", set);
        for (const char *request : {"rcon hunter3 echo", "rcon", "rcon  echo", "rcon \"\" echo"}) {
            replies.clear();
            std::string console = Request(request);
            // rfind with position 0 tests for a prefix. The rest of the output may vary, but the
            // next check keeps both the configured password and the wrong guess out of it.
            EXPECT_EQ(console.rfind("Bad rcon from 10.0.0.5:27001:\n", 0), 0u) << request;
            EXPECT_EQ(console.find("hunter"), std::string::npos) << console;
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].bytes, kMark + "nBad rcon_password.\n" + std::string(1, '\0'));
        }
    }
}

TEST_F(Connectionless, ThousandsOfWordsStayInTheCommandArea)
{
    Cvar_Set("rcon_password", "pw");
    std::string request = "rcon pw echo";
    for (int i = 0; i < 500; i++)
        request += " w" + std::to_string(i);
    std::string console = Request(request);
    // The tokenizer keeps 80 words; the joined line holds the first 78 after the password.
    EXPECT_EQ(console.rfind("Rcon from 10.0.0.5:27001:\necho w0 w1 ", 0), 0u);
    // rcon and pw take two of the 80 words, which leaves 78: echo and w0 to w76.
    EXPECT_NE(console.find(" w76 \n"), std::string::npos) << console;
    std::string long_word = "rcon pw echo " + std::string(2000, 'q');
    console = Request(long_word);
    // A word that does not fit whole is left out; the command still runs.
    EXPECT_EQ(console, "Rcon from 10.0.0.5:27001:\necho \n");
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(Connectionless, DatagramsOfEverySizeAreHandled)
{
    // Short sequenced datagrams and out-of-band ones of any length: no reply
    // beyond a bad-packet line, nothing left behind.
    for (int size : {0, 1, 3, 4, 5, 9, 10, 1500, NET_PACKET_SIZE - 1}) {
        // From size 4 up these bytes begin with the mark and are out-of-band. Shorter ones, and
        // those made of 'a', are treated as sequenced, and no client is seated to take them.
        std::string bytes(size_t(size), '\xff');
        Deliver(bytes);
        Deliver(std::string(size_t(size), 'a'));
    }
    EXPECT_TRUE(replies.empty());
    // The first slot still has the zero time from SetUp, so none of these datagrams stored a
    // challenge there.
    EXPECT_EQ(server_static.challenges[0].time, 0);
}

} // namespace
