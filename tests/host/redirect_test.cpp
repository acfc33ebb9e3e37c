// Console output sent to a remote requester instead of standard output.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "clients/client_record.h"
#include "clients/current_client.h"
#include "clients/redirect.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "support/core_fixture.h"
#include "sys/print.h"

namespace
{

// One entry for each datagram handed to the send hook, in sending order.
std::vector<std::string> sent;

// Takes the place of the socket. The length is passed on because the packets end in a zero byte,
// which a C string would drop.
void Capture(int length, const uint8_t *data, net_address_t)
{
    sent.emplace_back(reinterpret_cast<const char *>(data), size_t(length));
}

class Redirect : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        sent.clear();
        net_send_hook = Capture;
        // The requester to whom a packet redirect replies; the port is in network byte order.
        net_packet_from = {{10, 0, 0, 1}, htons(27001)};
    }
    void TearDown() override
    {
        // Drops unsent text while the capturing hook is still in place, so that nothing of this
        // test reaches the next one's output.
        SV_RedirectBegin(REDIRECT_NONE);
        net_send_hook = nullptr;
        sv_client = nullptr;
    }
};

// The buffer takes up to 7999 bytes of text. 79 lines of 100 bytes make 7900, and the 80th would
// make 8000, so the first 79 are sent before it is added. The other 21 wait for SV_RedirectEnd.
TEST_F(Redirect, LongOutputIsSplitBeforeThePrintThatWouldOverflow)
{
    std::string line(99, 'x');
    line += "\n";
    std::string out = CaptureOutput([&] {
        SV_RedirectBegin(REDIRECT_PACKET);
        for (int i = 0; i < 100; i++)
            Con_Print("%s", line.c_str());
        SV_RedirectEnd();
    });
    EXPECT_EQ(out, ""); // nothing reaches standard output
    ASSERT_EQ(sent.size(), 2u);
    std::string first, second;
    for (int i = 0; i < 79; i++)
        first += line;
    for (int i = 0; i < 21; i++)
        second += line;
    // Four 0xff bytes, the letter n, the text and a closing zero byte. The last hex escape ends
    // before the n because n is not a hex digit.
    EXPECT_EQ(sent[0], "\xff\xff\xff\xffn" + first + std::string(1, '\0'));
    EXPECT_EQ(sent[1], "\xff\xff\xff\xffn" + second + std::string(1, '\0'));
    EXPECT_EQ(redirect_mode, REDIRECT_NONE);
    EXPECT_EQ(CaptureOutput([] { Con_Print("back\n"); }), "back\n");
}

TEST_F(Redirect, FullBufferOfOneDatagramUpTo8005Bytes)
{
    // 3999 and 4000 bytes fill the 7999 exactly. With 5 bytes in front and the closing zero, the
    // datagram has 8005.
    SV_RedirectBegin(REDIRECT_PACKET);
    Con_Print("%s", std::string(3999, 'y').c_str());
    Con_Print("%s", std::string(4000, 'y').c_str());
    Con_Print("z"); // 7999 would be exceeded: flushed first
    SV_RedirectEnd();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 8005u);
    EXPECT_EQ(sent[1], "\xff\xff\xff\xffnz" + std::string(1, '\0'));
}

TEST_F(Redirect, BeginningAgainDropsUnsentText)
{
    SV_RedirectBegin(REDIRECT_PACKET);
    Con_Print("lost");
    SV_RedirectBegin(REDIRECT_PACKET);
    Con_Print("kept");
    SV_RedirectEnd();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "\xff\xff\xff\xffnkept" + std::string(1, '\0'));
}

TEST_F(Redirect, ToTheCurrentClientAsReliablePrintedText)
{
    // Static storage starts the record zeroed, so the back buffer count checked below begins at 0.
    static client_record_t client;
    Chan_Setup(&client.channel, net_packet_from, 1);
    sv_client = &client;
    SV_RedirectBegin(REDIRECT_CLIENT);
    Con_Print("hello ");
    Con_Print("you\n");
    SV_RedirectEnd();
    EXPECT_TRUE(sent.empty());
    const msgbuf_t &m = client.channel.message;
    // Two prints arrive as one message. The length of 12 covers the leading bytes 8 and 2 and the
    // ten characters of text; the closing zero is added separately.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(m.data), size_t(m.cursize)),
              std::string("\x08\x02hello you\n", 12) + std::string(1, '\0'));

    // Text longer than one reliable message goes in pieces that each fit.
    SZ_Clear(&client.channel.message);
    std::string big(3000, 'b');
    SV_RedirectBegin(REDIRECT_CLIENT);
    Con_Print("%s", big.c_str());
    SV_RedirectEnd();
    EXPECT_FALSE(client.channel.message.overflowed);
    // The pieces that did not go into the message wait in back buffers, and the message itself
    // must not overflow.
    EXPECT_EQ(client.back_buffer_count, 2);
}

// A send that prints (here: a failing socket) prints to the console, not into the reply.
void PrintWhileSending(int length, const uint8_t *data, net_address_t)
{
    sent.emplace_back(reinterpret_cast<const char *>(data), size_t(length));
    Con_Print("NET_SendPacket ERROR: 1\n");
}

TEST_F(Redirect, WhatTheSendPrintsGoesToTheConsole)
{
    net_send_hook = PrintWhileSending;
    std::string out = CaptureOutput([] {
        SV_RedirectBegin(REDIRECT_PACKET);
        Con_Print("reply\n");
        SV_RedirectEnd();
    });
    EXPECT_EQ(out, "NET_SendPacket ERROR: 1\n");
    // Exactly one datagram: text printed during the send must neither join the reply nor cause a
    // second one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "\xff\xff\xff\xffnreply\n" + std::string(1, '\0'));
}

} // namespace
