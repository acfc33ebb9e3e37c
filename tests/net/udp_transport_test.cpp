// The real socket, on loopback only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/args.h"
#include "console/cvar.h"
#include "clients/server_static.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "support/server_process.h"

namespace
{

// A plain loopback socket standing in for a remote peer.
struct LoopbackPeer {
    int handle = -1;
    uint16_t port = 0;
    // BindAnyLoopbackPort fills in port, the number the server sees as this peer's source port and
    // that the tests compare with net_packet_from.
    LoopbackPeer() { handle = BindAnyLoopbackPort(&port); }
    // Closes whatever descriptor handle holds at that moment, so a test that closes it early has
    // to store another one there.
    ~LoopbackPeer() { close(handle); }
    void SendTo(uint16_t to_port, const std::vector<uint8_t> &bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(to_port);
        sendto(handle, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
               sizeof(to));
    }
    std::vector<uint8_t> Receive() const
    {
        std::vector<uint8_t> bytes(4096);
        // The two-second limit turns a lost datagram into a failed comparison instead of a test
        // that hangs in recv.
        timeval wait{2, 0};
        setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        ssize_t got = recv(handle, bytes.data(), bytes.size(), 0);
        // recv gives -1 on a timeout and 0 for an empty datagram; both become an empty vector, so
        // callers cannot tell them apart.
        bytes.resize(got > 0 ? size_t(got) : 0);
        return bytes;
    }
};

// The argument table keeps the pointers it is given: they live here until the next call.
void StartWithArguments(const std::vector<std::string> &args)
{
    static std::vector<std::string> texts;
    static std::vector<const char *> table;
    texts = args;
    // Index 0 holds the program name, as in argv, so the switches start at index 1.
    texts.insert(texts.begin(), "korvath-server");
    // The pointers are collected only once texts has its final contents, because the assignment
    // and the insert can both move strings and leave earlier c_str() pointers dangling.
    table.clear();
    for (const std::string &text : texts)
        table.push_back(text.c_str());
    COM_InitArgs(int(table.size()), table.data());
}

class UdpTransport : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Replaces the arguments of an earlier test in the same process, so that its -ip or -port
        // does not steer this start-up.
        StartWithArguments({});
        // -1 names no port, so the one really bound is read back from net_local_address and turned
        // into host order.
        startup = CaptureOutput([] { NET_Init(-1); });
        port = ntohs(net_local_address.port);
    }
    void TearDown() override
    {
        NET_Close();
        NET_DetachPacketStorage();
    }
    // Waits for the datagram to arrive, then reads it.
    int Get()
    {
        // NET_GetPacket returns 0 at once when nothing is pending, so without this wait a datagram
        // still on its way would look like an empty read.
        NET_WaitReadable(1000000);
        return NET_GetPacket();
    }
    std::string startup;
    uint16_t port = 0;
};

TEST_F(UdpTransport, StartUpPrintsTheLocalAddressAndAttachesTheReceiveBuffer)
{
    std::string expected_tail = ":";
    expected_tail += std::to_string(port) + "\nUDP Initialized\n";
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(startup.rfind("IP address ", 0), 0u) << startup;
    EXPECT_NE(startup.find(expected_tail), std::string::npos) << startup;
    EXPECT_NE(port, 0);
    EXPECT_EQ(net_packet.max_size, 2900);
    EXPECT_NE(net_packet.data, nullptr);
}

TEST_F(UdpTransport, ReadsOneDatagramWithItsSender)
{
    LoopbackPeer peer;
    EXPECT_EQ(NET_GetPacket(), 0) << "nothing pending is the silent empty case";
    peer.SendTo(port, {1, 2, 3});
    // Stops the test on a wrong length, since the lines below index into the received bytes.
    ASSERT_EQ(Get(), 3);
    EXPECT_EQ(net_packet.cursize, 3);
    EXPECT_EQ(net_packet.data[2], 3);
    EXPECT_EQ(std::string(NET_AddressToString(net_packet_from)),
              "127.0.0.1:" + std::to_string(peer.port));
}

TEST_F(UdpTransport, DatagramThatFillsTheStoreIsOversize)
{
    LoopbackPeer peer;
    // A UDP read cut off at the buffer's size looks just like one that fills it exactly, so the
    // longest accepted datagram is 2900 - 1 = 2899 bytes.
    peer.SendTo(port, std::vector<uint8_t>(2899, 7));
    EXPECT_EQ(Get(), 2899) << "one byte short of the store is accepted";

    std::string sender = "127.0.0.1:" + std::to_string(peer.port);
    // 2900 fills the store exactly and 4000 would overrun it; both are dropped with the same line
    // and a result of 0.
    for (size_t size : {size_t(2900), size_t(4000)}) {
        peer.SendTo(port, std::vector<uint8_t>(size, 7));
        int got = -1;
        std::string out = CaptureOutput([&] { got = Get(); });
        EXPECT_EQ(got, 0) << size;
        EXPECT_EQ(out, "Oversize packet from " + sender + "\n") << size;
    }
}

TEST_F(UdpTransport, EmptyDatagramEndsTheFrameRead)
{
    LoopbackPeer peer;
    // A UDP datagram may carry no bytes at all. Its result of 0 equals that of an empty queue, so
    // a loop that reads until 0 stops here too.
    peer.SendTo(port, {});
    EXPECT_EQ(Get(), 0);
}

TEST_F(UdpTransport, SendsToAnAddressAndWaitsForReadability)
{
    LoopbackPeer peer;
    net_address_t to{};
    ASSERT_EQ(NET_StringToAddress(("127.0.0.1:" + std::to_string(peer.port)).c_str(), &to), 1);
    const uint8_t data[] = {9, 8, 7};
    NET_SendPacket(3, data, to);
    EXPECT_EQ(peer.Receive(), (std::vector<uint8_t>{9, 8, 7}));

    // Nothing has been sent to the server's port yet, so the short wait runs out and gives 0; the
    // datagram sent next turns the answer into 1.
    EXPECT_EQ(NET_WaitReadable(100), 0);
    peer.SendTo(port, {1});
    EXPECT_EQ(NET_WaitReadable(1000000), 1);
}

TEST_F(UdpTransport, ClosedSocketSendsAndReadsNothing)
{
    // TearDown calls NET_Close once more after this test, so closing has to cope with a net_socket
    // that is already -1.
    NET_Close();
    EXPECT_EQ(net_socket, -1);
    // A negative result sets a closed socket apart from a wait that merely ran out, which gives 0.
    EXPECT_LT(NET_WaitReadable(100), 0);
    EXPECT_EQ(NET_GetPacket(), 0);
    const uint8_t data[] = {1};
    std::string out = CaptureOutput([&] { NET_SendPacket(1, data, net_local_address); });
    EXPECT_EQ(out, "");
    NET_Shutdown(); // a second close is harmless
}

// The UdpStartUp tests do without the fixture because it opens a socket with no arguments; here
// the switches must be in place before NET_Init runs, so each test starts the core itself.
TEST(UdpStartUp, BindsOnlyTheInterfaceGivenByIp)
{
    Test_StartCore();
    StartWithArguments({"-ip", "127.0.0.1"});
    std::string out = CaptureOutput([] { NET_Init(-1); });
    EXPECT_EQ(out.rfind("Binding to IP Interface Address of 127.0.0.1\n", 0), 0u) << out;
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    // Asks the kernel which address the socket is bound to instead of relying on the server's own
    // record of it.
    getsockname(net_socket, reinterpret_cast<sockaddr *>(&bound), &length);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    NET_Close();
}

TEST(UdpStartUp, PortSwitchIsPrintedAndBound)
{
    LoopbackPeer probe; // a port that was just free
    uint16_t chosen = probe.port;
    // Frees the port for the server. The new, unbound socket then gives the probe's destructor a
    // descriptor of its own to close; the stale number could by then belong to the server's
    // socket.
    close(probe.handle);
    probe.handle = socket(AF_INET, SOCK_DGRAM, 0);

    Test_StartCore();
    std::string port_text = std::to_string(chosen);
    StartWithArguments({"-port", port_text});
    // Any value other than -99999 will do: it shows that SV_InitNetwork wrote the field.
    server_static.last_heartbeat = 0;
    std::string out = CaptureOutput([] { SV_InitNetwork(); });
    EXPECT_EQ(out.rfind("Port: " + port_text + "\nIP address ", 0), 0u) << out;
    EXPECT_EQ(ntohs(net_local_address.port), chosen);
    EXPECT_EQ(server_static.last_heartbeat, -99999);
    EXPECT_NE(Cvar_Find("kport"), nullptr);
    NET_Close();
}

// Tries a real bind on loopback and releases the port again before returning, so the answer holds
// only for that moment.
bool LoopbackPortFree(uint16_t port)
{
    int handle = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    bool free = bind(handle, reinterpret_cast<sockaddr *>(&local), sizeof(local)) == 0;
    close(handle);
    return free;
}

TEST(UdpStartUp, PortSwitchWithoutValueKeepsTheDefaultSilently)
{
    if (!LoopbackPortFree(DEFAULT_SERVER_PORT)) GTEST_SKIP() << "port 27500 is in use here";
    Test_StartCore();
    // -port comes last, so no value follows it; the server then falls back to DEFAULT_SERVER_PORT,
    // which is why the test needs that port to be free.
    StartWithArguments({"-ip", "127.0.0.1", "-port"});
    std::string out = CaptureOutput([] { SV_InitNetwork(); });
    EXPECT_EQ(out.find("Port:"), std::string::npos) << out;
    EXPECT_EQ(ntohs(net_local_address.port), DEFAULT_SERVER_PORT);
    NET_Close();
}

TEST(UdpStartUp, PortInUseStopsTheServer)
{
    LoopbackPeer taken;
    Test_StartCore();
    StartWithArguments({"-ip", "127.0.0.1"});
    EXPECT_FATAL_OUTPUT(NET_Init(taken.port),
                        "SV_Error: UDP_OpenSocket: bind: Address already in use\n");
}

TEST(UdpStartUp, AnIpThatIsNoAddressStopsStartUp)
{
    // One is a host name that does not resolve, the other has an octet above 255; both end in the
    // same fatal message.
    for (const char *ip : {"no.such.host", "300.1.2.3"}) {
        Test_StartCore();
        StartWithArguments({"-ip", ip});
        EXPECT_FATAL_OUTPUT(NET_Init(-1), std::string("SV_Error: UDP_OpenSocket: -ip ") + ip +
                                              " is not an address\n");
    }
}

} // namespace
