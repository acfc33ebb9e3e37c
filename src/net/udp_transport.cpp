#include "net/udp_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "clients/server_static.h"
#include "common/args.h"
#include "common/parse.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/request_budgets.h"
#include "sys/error.h"
#include "sys/print.h"

int net_socket = -1;
long net_receive_calls;
net_address_t net_local_address;
net_send_hook_t net_send_hook;

namespace
{

constexpr int HOST_NAME_AREA = 512;
constexpr int RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;

// Datagrams that one receive call took from the socket for the frame's
// reader (NET_GetBatchedPacket) and that it has not handed out yet.
constexpr int RECEIVE_BATCH = 8;
struct batch_entry_t {
    sockaddr_in from;
    uint8_t data[NET_PACKET_SIZE];
};
batch_entry_t batch[RECEIVE_BATCH];
int batch_result[RECEIVE_BATCH]; // what recvfrom would have returned for each: a length, or -1 with
int batch_error;                 // this error, which only the last entry can carry
int batch_count, batch_next;
// The last receive call came back with less than it asked for: the socket
// held no more then.
bool batch_came_short;

void DiscardBatch()
{
    batch_count = batch_next = 0;
    batch_came_short = false;
}

// NET_GetPacket's handling of one receive result into net_packet.
int TakeReceived(ssize_t got, int error, const sockaddr_in &from, const uint8_t *data)
{
    net_packet_from = NET_AddressFromSockaddr(from);
    if (got < 0) {
        if (error == EWOULDBLOCK || error == EAGAIN) return 0;
        if (error == EMSGSIZE) {
            SV_SenderPrint("Warning:  Oversize packet from %s\n",
                           NET_AddressToString(net_packet_from));
            return 0;
        }
        Con_Print("NET_GetPacket: %s", strerror(error));
        return 0;
    }
    if (got > NET_PACKET_SIZE) got = NET_PACKET_SIZE;
    if (data != net_packet.data) memcpy(net_packet.data, data, size_t(got));
    net_packet.cursize = int32_t(got);
    // The receive store holds exactly NET_PACKET_SIZE bytes, so a datagram
    // that filled it may have been cut: it is never used.
    if (got == NET_PACKET_SIZE) {
        SV_SenderPrint("Oversize packet from %s\n", NET_AddressToString(net_packet_from));
        return 0;
    }
    return int(got);
}

// One receive call for up to `wanted` datagrams.
void FillBatch(int wanted)
{
    mmsghdr headers[RECEIVE_BATCH];
    iovec pieces[RECEIVE_BATCH];
    for (int i = 0; i < wanted; i++) {
        pieces[i] = {batch[i].data, NET_PACKET_SIZE};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &batch[i].from;
        headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        headers[i].msg_hdr.msg_iov = &pieces[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    net_receive_calls++;
    int got = recvmmsg(net_socket, headers, unsigned(wanted), MSG_DONTWAIT, nullptr);
    batch_next = 0;
    if (got <= 0) {
        // Nothing taken: the error stands for the whole call, as recvfrom's
        // would. A call that took nothing without an error counts as finding
        // the socket empty, so that the batch always holds an entry to hand out.
        batch_error = got < 0 ? errno : EAGAIN;
        batch[0].from = {};
        batch_result[0] = -1;
        batch_count = 1;
        batch_came_short = true;
        return;
    }
    for (int i = 0; i < got; i++) {
        if (headers[i].msg_hdr.msg_namelen != sizeof(sockaddr_in)) batch[i].from = {};
        batch_result[i] = int(headers[i].msg_len);
    }
    batch_count = got;
    batch_came_short = got < wanted;
}

// The argument after switch name, or null when the switch is absent or last.
const char *SwitchValue(const char *name)
{
    int i = COM_CheckParm(name);
    if (i == 0 || i + 1 >= com_argc) return nullptr;
    return com_argv[i + 1];
}

// A burst of datagrams waits in the socket's receive buffer until the next
// frame reads it: the larger the buffer, the longer a burst it absorbs. The
// system caps what it grants (net.core.rmem_max); less than asked is said.
void RaiseReceiveBuffer(int handle)
{
    int wanted = RECEIVE_BUFFER_BYTES;
    setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof(wanted));
    int granted = 0;
    socklen_t length = sizeof(granted);
    if (getsockopt(handle, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return;
    // The system reports twice what it keeps for data, its own bookkeeping included.
    if (granted / 2 < wanted)
        Con_Print("UDP receive buffer: %i bytes granted of the %i asked for\n", granted / 2,
                  wanted);
}

} // namespace

void SV_InitNetwork()
{
    int port = DEFAULT_SERVER_PORT;
    if (const char *value = SwitchValue("-port")) {
        port = COM_ParseInt(value);
        Con_Print("Port: %i\n", port);
    }
    NET_Init(port);
    Chan_Init();
    server_static.last_heartbeat = -99999;
}

int UDP_OpenSocket(int port)
{
    int handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == -1) SV_Error("UDP_OpenSocket: socket: %s", strerror(errno));

    int flags = fcntl(handle, F_GETFL);
    if (flags == -1 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) == -1) {
        int error = errno;
        close(handle);
        SV_Error("UDP_OpenSocket: ioctl FIONBIO: %s", strerror(error));
    }

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = INADDR_ANY;
    // "-ip" without a value binds every interface, as if it were absent.
    if (const char *ip = SwitchValue("-ip")) {
        // A text that is no address would otherwise bind the broadcast address.
        if (!inet_aton(ip, &local.sin_addr)) {
            close(handle);
            SV_Error("UDP_OpenSocket: -ip %s is not an address", ip);
        }
        Con_Print("Binding to IP Interface Address of %s\n", inet_ntoa(local.sin_addr));
    }
    local.sin_port = port == -1 ? 0 : htons(uint16_t(port));

    RaiseReceiveBuffer(handle);
    if (bind(handle, reinterpret_cast<sockaddr *>(&local), sizeof(local)) == -1) {
        int error = errno;
        close(handle);
        SV_Error("UDP_OpenSocket: bind: %s", strerror(error));
    }
    return handle;
}

void NET_Init(int port)
{
    // The socket layer of this platform needs no library start-up call.
    NET_Close();
    net_socket = UDP_OpenSocket(port);
    NET_AttachPacketStorage();
    NET_FindLocalAddress();
    Con_Print("UDP Initialized\n");
}

void NET_FindLocalAddress()
{
    char name[HOST_NAME_AREA];
    memset(&net_local_address, 0, sizeof(net_local_address));
    if (gethostname(name, sizeof(name)) != 0) name[0] = 0;
    name[sizeof(name) - 1] = 0;
    if (name[0]) NET_StringToAddress(name, &net_local_address);

    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (getsockname(net_socket, reinterpret_cast<sockaddr *>(&bound), &length) == -1)
        SV_Error("NET_Init: getsockname: %s", strerror(errno));
    net_local_address.port = bound.sin_port;
    Con_Print("IP address %s\n", NET_AddressToString(net_local_address));
}

int NET_GetPacket()
{
    if (net_socket == -1 || !net_packet.data) return 0;
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    net_receive_calls++;
    ssize_t got = recvfrom(net_socket, net_packet.data, NET_PACKET_SIZE, 0,
                           reinterpret_cast<sockaddr *>(&from), &from_length);
    return TakeReceived(got, errno, from, net_packet.data);
}

int NET_GetBatchedPacket(int limit)
{
    if (net_socket == -1 || !net_packet.data) return 0;
    if (batch_next == batch_count) {
        int wanted = limit < RECEIVE_BATCH ? (limit > 0 ? limit : 1) : RECEIVE_BATCH;
        FillBatch(wanted);
    }
    int i = batch_next++;
    int result = batch_result[i];
    return TakeReceived(result, result < 0 ? batch_error : 0, batch[i].from, batch[i].data);
}

bool NET_BatchFoundSocketEmpty()
{
    return batch_next == batch_count && batch_came_short;
}

void NET_SendPacket(int length, const void *data, net_address_t to)
{
    if (length < 0) return;
    if (net_send_hook) {
        net_send_hook(length, static_cast<const uint8_t *>(data), to);
        return;
    }
    if (net_socket == -1) return;
    sockaddr_in address = NET_AddressToSockaddr(to);
    ssize_t sent = sendto(net_socket, data, size_t(length), 0,
                          reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    if (sent == -1 && errno != EWOULDBLOCK && errno != EAGAIN)
        Con_Print("NET_SendPacket ERROR: %i\n", errno);
}

void NET_Close()
{
    if (net_socket != -1) close(net_socket);
    net_socket = -1;
    DiscardBatch();
}

void NET_Shutdown()
{
    NET_Close();
}

int NET_WaitReadable(int microseconds, int other, int *ready)
{
    if (ready) *ready = 0;
    if (net_socket == -1) return -1;
    // Datagrams already taken from the socket but not yet handed out are
    // pending too: the wait only looks at the console then.
    bool held = batch_next < batch_count;
    pollfd watched[2] = {{net_socket, POLLIN, 0}, {other, POLLIN, 0}};
    timespec wait{};
    if (!held) {
        wait.tv_sec = microseconds / 1000000;
        wait.tv_nsec = long(microseconds % 1000000) * 1000;
    }
    int result = ppoll(watched, other == -1 ? 1 : 2, &wait, nullptr);
    if (result < 0) return -1;
    if (held) watched[0].revents |= POLLIN;
    if (ready)
        *ready = (watched[0].revents ? NET_READY_SOCKET : 0) |
                 (watched[1].revents ? NET_READY_OTHER : 0);
    return result > 0 || held ? 1 : 0;
}
