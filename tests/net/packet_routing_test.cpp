// Every datagram goes to one place: the ban notice, an out-of-band request, or
// the channel of the slot with the sender's base address and kport.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "common/byte_order.h"
#include "connectionless_fixture.h"

namespace
{

class PacketRouting : public ConnectionlessTest
{
  protected:
    client_record_t &Seat(int slot, int state, net_address_t address, int kport)
    {
        client_record_t &c = server_static.clients[slot];
        c.state = state;
        Chan_Setup(&c.channel, address, kport);
        return c;
    }
    // A sequenced datagram: sequence, acknowledgement, 16-bit kport, payload.
    std::string Datagram(int sequence, int kport, const std::string &payload = "")
    {
        uint8_t header[10];
        WriteU32(header, uint32_t(sequence));
        WriteU32(header + 4, 0);
        WriteU16(header + 8, uint16_t(kport));
        return std::string(reinterpret_cast<char *>(header), 10) + payload;
    }
};

TEST_F(PacketRouting, KportTellsApartTwoClientsBehindOneAddress)
{
    client_record_t &a = Seat(3, CLIENT_SPAWNED, kPeer, 100);
    client_record_t &b = Seat(5, CLIENT_CONNECTED, kPeer, 40000); // above 32767 as well
    EXPECT_EQ(Deliver(Datagram(1, 40000)), "");
    EXPECT_EQ(b.channel.in_sequence, 1);
    EXPECT_EQ(b.send_message, 1);
    EXPECT_EQ(a.channel.in_sequence, 0);
    EXPECT_EQ(a.send_message, 0);
    Deliver(Datagram(1, 100));
    EXPECT_EQ(a.channel.in_sequence, 1);
    EXPECT_EQ(server_static.stats.packets, 2);
    // A repeat is refused by the channel and not counted.
    Deliver(Datagram(1, 100));
    EXPECT_EQ(server_static.stats.packets, 2);
    EXPECT_TRUE(replies.empty());
}

// The port moves only once the old one has been silent, and only for a
// datagram the channel takes.
TEST_F(PacketRouting, TranslatedPortIsFixedUpOnceTheOldPortFellSilent)
{
    Cvar_Set("developer", "1");
    client_record_t &c = Seat(0, CLIENT_SPAWNED, kPeer, 7);
    net_address_t moved = kPeer;
    moved.port = htons(30000);
    EXPECT_EQ(Deliver(Datagram(1, 7), moved), "") << "the old port was heard just now";
    EXPECT_EQ(c.channel.remote.port, kPeer.port);
    EXPECT_EQ(c.channel.in_sequence, 0);

    realtime += 1.5;
    EXPECT_EQ(Deliver(Datagram(5000, 7), moved), "") << "silent, but the sequence is implausible";
    EXPECT_EQ(c.channel.remote.port, kPeer.port);
    EXPECT_EQ(Deliver(Datagram(90, 7), moved), "SV_ReadPackets: fixing up a translated port\n");
    EXPECT_EQ(c.channel.remote.port, moved.port);
    EXPECT_EQ(c.channel.in_sequence, 90);
    EXPECT_EQ(Deliver(Datagram(91, 7), moved), "");
    EXPECT_EQ(c.channel.in_sequence, 91);
    EXPECT_EQ(Deliver(Datagram(92, 7)), "") << "and now the old port is the stranger";
    EXPECT_EQ(c.channel.in_sequence, 91);
}

// Another port of a player's address that tries every kport while the player
// plays: nothing reaches the channel, nothing is printed, the player goes on.
TEST_F(PacketRouting, AStrangerOnThePlayersAddressTakesNothing)
{
    Cvar_Set("developer", "1");
    Cvar_Set("showdrop", "1");
    client_record_t &c = Seat(1, CLIENT_SPAWNED, kPeer, 4242);
    net_address_t stranger = kPeer;
    stranger.port = htons(40000);
    std::string printed;
    for (int kport = 0; kport < 65536; kport++) {
        if (kport % 4096 == 0) {
            realtime += 0.05;
            ASSERT_EQ(Deliver(Datagram(c.channel.in_sequence + 1, 4242)), "");
        }
        printed += Deliver(Datagram(0x40000000, kport, "\x04drop"), stranger);
    }
    EXPECT_EQ(printed, "");
    EXPECT_EQ(c.state, CLIENT_SPAWNED);
    EXPECT_EQ(c.channel.remote.port, kPeer.port);
    EXPECT_EQ(c.channel.in_sequence, 16);
    EXPECT_EQ(server_static.stats.packets, 16);
    Cvar_Set("showdrop", "0");
}

TEST_F(PacketRouting, ZombiesAreStillServedAndStrangersDroppedSilently)
{
    client_record_t &z = Seat(2, CLIENT_ZOMBIE, kPeer, 9);
    Seat(4, CLIENT_FREE, net_address_t{{10, 0, 0, 8}, htons(27001)}, 11);
    Deliver(Datagram(5, 9));
    EXPECT_EQ(z.send_message, 1);
    EXPECT_EQ(server_static.stats.packets, 1);
    // Free slots, other addresses and other kports match nothing.
    EXPECT_EQ(Deliver(Datagram(1, 11), net_address_t{{10, 0, 0, 8}, htons(27001)}), "");
    EXPECT_EQ(Deliver(Datagram(6, 9), net_address_t{{10, 0, 0, 9}, kPeer.port}), "");
    EXPECT_EQ(Deliver(Datagram(6, 10)), "");
    EXPECT_EQ(server_static.stats.packets, 1);
    EXPECT_TRUE(replies.empty());
}

TEST_F(PacketRouting, BannedSendersGetTheNoticeBeforeAnythingElse)
{
    Cmd_ExecuteLine("addip 10.0.0.5");
    Seat(0, CLIENT_SPAWNED, kPeer, 1);
    Request("ping");
    Deliver(Datagram(1, 1));
    ASSERT_EQ(replies.size(), 2u);
    for (const CapturedReply &reply : replies)
        EXPECT_EQ(reply.bytes, kMark + "n\nbanned.\n");
    EXPECT_EQ(server_static.clients[0].channel.in_sequence, 0);
}

const std::string kPing = "\xff\xff\xff\xffping";

// A loopback socket of its own that sends the datagrams to the server's.
void SendDatagrams(const std::vector<std::string> &datagrams)
{
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = net_local_address.port;
    for (const std::string &d : datagrams)
        sendto(sender, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
    close(sender);
    // Loopback delivery is immediate, but give the datagrams a moment.
    EXPECT_EQ(NET_WaitReadable(200000), 1);
    usleep(20000);
}

// `count` pings and a stray datagram that belongs to nobody.
void SendPings(int count)
{
    std::vector<std::string> datagrams(size_t(count), kPing);
    datagrams.push_back("stray");
    SendDatagrams(datagrams);
}

TEST_F(PacketRouting, EveryPendingDatagramIsReadInOneFrame)
{
    NET_Init(-1);
    net_send_hook = CaptureReply;
    SendPings(5);
    SV_ReadPackets();
    EXPECT_EQ(replies.size(), 5u);
    // Nothing is left: the socket is no longer readable.
    EXPECT_EQ(NET_WaitReadable(1000), 0);
    NET_Close();
}

// The socket is asked for several datagrams at a time, and a call that brings
// fewer than it asked for ends the frame's read without asking again.
TEST_F(PacketRouting, DatagramsComeInBatchesAndAShortOneEndsTheRead)
{
    NET_Init(-1);
    net_send_hook = CaptureReply;
    struct Case {
        int pings;
        long calls;
    };
    for (Case c :
         {Case{5, 1}, Case{7, 2}, Case{20, 3}}) { // with the stray one: 6, 8 and 21 datagrams
        SCOPED_TRACE(c.pings);
        replies.clear();
        SendPings(c.pings);
        long before = net_receive_calls;
        SV_ReadPackets();
        EXPECT_EQ(replies.size(), size_t(c.pings));
        EXPECT_EQ(net_receive_calls - before, c.calls);
        EXPECT_EQ(NET_WaitReadable(1000), 0);
    }
    NET_Close();
}

// An empty datagram ends the frame's read as before; the datagrams taken with
// it are still pending for the wait and are read, in order, by the next frame.
TEST_F(PacketRouting, AnEmptyDatagramEndsTheReadAndTheRestFollowNextFrame)
{
    NET_Init(-1);
    net_send_hook = CaptureReply;
    SendDatagrams({kPing, kPing + " one", "", kPing + " two", kPing + " three"});
    SV_ReadPackets();
    EXPECT_EQ(replies.size(), 2u);
    int ready = 0;
    EXPECT_EQ(NET_WaitReadable(1000, -1, &ready), 1);
    EXPECT_EQ(ready, NET_READY_SOCKET);
    SV_ReadPackets();
    EXPECT_EQ(replies.size(), 4u);
    EXPECT_EQ(NET_WaitReadable(1000), 0);
    // Closing the socket drops what was held: the new one has nothing.
    SendDatagrams({"", kPing});
    SV_ReadPackets();
    NET_Close();
    NET_Init(-1);
    EXPECT_EQ(NET_WaitReadable(1000), 0);
    NET_Close();
}

TEST_F(PacketRouting, AFrameReadsAtMostItsShareAndLeavesTheRestForTheNext)
{
    NET_Init(-1);
    net_send_hook = CaptureReply;
    const int sent = SV_MAX_PACKETS_PER_FRAME + 40; // the socket buffer holds this many small ones
    SendPings(sent);
    SV_ReadPackets();
    EXPECT_EQ(replies.size(), size_t(SV_MAX_PACKETS_PER_FRAME));
    EXPECT_EQ(NET_WaitReadable(1000), 1);
    SV_ReadPackets();
    EXPECT_EQ(replies.size(), size_t(sent));
    EXPECT_EQ(NET_WaitReadable(1000), 0);
    NET_Close();
}

} // namespace
