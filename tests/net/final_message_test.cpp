/*
 * Checks what clients are told when the server goes down, both by a direct
 * SV_BroadcastFinalMessage and by way of SV_Error. The fixture frees every slot and gives its
 * channel an address whose last octet is the slot number, so a captured datagram shows whom it was
 * meant for. A test then raises the state of a few slots and broadcasts. The SV_Error tests
 * replace net_send_hook first and compare the printed output instead of captured datagrams.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "channel_fixture.h"
#include "clients/server_static.h"
#include "host/host.h"
#include "support/fatal.h"
#include "sys/error.h"

namespace
{

class FinalMessage : public ChannelTest
{
  protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        for (int i = 0; i < MAX_CLIENTS; i++) {
            client_record_t &client = server_static.clients[i];
            client.state = CLIENT_FREE;
            Chan_Setup(&client.channel, net_address_t{{10, 0, 1, uint8_t(i)}, htons(27001)}, i);
        }
    }
    void TearDown() override
    {
        // The slots are global, so a state left behind would make a later test send to these
        // clients.
        for (client_record_t &client : server_static.clients)
            client.state = CLIENT_FREE;
        ChannelTest::TearDown();
    }
};

TEST_F(FinalMessage, EverySpawnedClientGetsThePrintAndTheDisconnect)
{
    // Of the four occupied slots only the two spawned ones, 0 and 31, may receive anything.
    server_static.clients[0].state = CLIENT_SPAWNED;
    server_static.clients[1].state = CLIENT_CONNECTED;
    server_static.clients[2].state = CLIENT_ZOMBIE;
    server_static.clients[31].state = CLIENT_SPAWNED;
    SV_BroadcastFinalMessage("server shutdown\n");

    ASSERT_EQ(captured.size(), 2u);
    std::string text = "server shutdown\n";
    // The print is 8, 2, the text and its terminating zero; the 2 after that is the disconnect.
    std::vector<uint8_t> expected{8, 2};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0);
    expected.push_back(2);
    EXPECT_EQ(captured[0].to.ip[3], 0);
    EXPECT_EQ(captured[1].to.ip[3], 31);
    for (const SentDatagram &sent : captured) {
        EXPECT_FALSE(sent.Reliable());
        EXPECT_EQ(sent.Payload(), expected);
    }
}

TEST_F(FinalMessage, BlockInFlightGoesAheadOfTheFinalWords)
{
    client_record_t &client = server_static.clients[4];
    client.state = CLIENT_SPAWNED;
    // Waits in the channel's reliable buffer, so the broadcast has to carry it in the same
    // datagram, ahead of its own bytes.
    MSG_WriteByte(&client.channel.message, 77);
    SV_BroadcastFinalMessage("bye");
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_TRUE(captured[0].Reliable());
    std::vector<uint8_t> payload = captured[0].Payload();
    // The queued byte, the two bytes before the text, "bye" with its zero, and the disconnect.
    ASSERT_EQ(payload.size(), 1u + 2u + 4u + 1u);
    EXPECT_EQ(payload[0], 77);
    EXPECT_EQ(payload[1], 8);
}

TEST_F(FinalMessage, NothingIsSentBeforeTheNetworkStarts)
{
    // A spawned client is present, so the silence can only come from the detached storage.
    server_static.clients[0].state = CLIENT_SPAWNED;
    NET_DetachPacketStorage();
    SV_BroadcastFinalMessage("server crashed: early\n");
    EXPECT_TRUE(captured.empty());
}

// Shows on standard output what a final datagram tells its client.
void PrintFinalDatagram(int length, const uint8_t *data, net_address_t to)
{
    // Eight header bytes come before the payload, so the print's first byte is at 8 and its text
    // at 10.
    if (length > 10 && data[8] == 8 && data[length - 1] == 2)
        printf("to %s: %s", NET_AddressToString(to), reinterpret_cast<const char *>(data + 10));
}

TEST_F(FinalMessage, ServerErrorTellsEverySpawnedClient)
{
    server_static.clients[3].state = CLIENT_SPAWNED;
    net_send_hook = PrintFinalDatagram;
    // The order matters: the error is printed first, then the clients are told, and the closing
    // ERROR line comes last.
    EXPECT_FATAL_OUTPUT(SV_Error("boom"), "SV_Error: boom\n"
                                          "to 10.0.1.3:27001: server crashed: boom\n"
                                          "ERROR: SV_Error: boom\n\n");
}

// A fault while the clients are being told of the first one ends at once,
// naming the first error.
void FailAgain(int, const uint8_t *, net_address_t)
{
    SV_Error("second");
}

TEST_F(FinalMessage, ServerErrorInsideServerErrorStopsWithTheFirstText)
{
    // Without a spawned client nothing would be sent, and the hook that raises the second error
    // would never run.
    server_static.clients[0].state = CLIENT_SPAWNED;
    net_send_hook = FailAgain;
    EXPECT_FATAL_OUTPUT(SV_Error("first"), "SV_Error: first\n"
                                           "ERROR: SV_Error: recursively entered (first)\n");
}

} // namespace
