#include "net/udp_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/args.h"
#include "common/parse.h"
#include "host/console_output.h"
#include "host/host.h"
#include "host/server_static.h"
#include "net/channel.h"
#include "net/net_packet.h"

int net_socket = -1;
net_address_t net_local_address;
net_send_hook_t net_send_hook;

namespace {

constexpr int HOST_NAME_AREA = 512;

// The argument after switch name, or null when the switch is absent or last.
const char *SwitchValue(const char *name)
{
    int i = COM_CheckParm(name);
    if (i == 0 || i + 1 >= com_argc) return nullptr;
    return com_argv[i + 1];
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
    ssize_t got = recvfrom(net_socket, net_packet.data, NET_PACKET_SIZE, 0,
                           reinterpret_cast<sockaddr *>(&from), &from_length);
    net_packet_from = NET_AddressFromSockaddr(from);
    if (got == -1) {
        int error = errno;
        if (error == EWOULDBLOCK || error == EAGAIN) return 0;
        if (error == EMSGSIZE) {
            Con_Print("Warning:  Oversize packet from %s\n", NET_AddressToString(net_packet_from));
            return 0;
        }
        Con_Print("NET_GetPacket: %s", strerror(error));
        return 0;
    }
    net_packet.cursize = int32_t(got);
    // The receive store holds exactly NET_PACKET_SIZE bytes, so a datagram
    // that filled it may have been cut: it is never used.
    if (got == NET_PACKET_SIZE) {
        Con_Print("Oversize packet from %s\n", NET_AddressToString(net_packet_from));
        return 0;
    }
    return int(got);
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
}

void NET_Shutdown()
{
    NET_Close();
}

int NET_WaitReadable(int microseconds, int other, int *ready)
{
    if (ready) *ready = 0;
    if (net_socket == -1) return -1;
    pollfd watched[2] = {{net_socket, POLLIN, 0}, {other, POLLIN, 0}};
    timespec wait{};
    wait.tv_sec = microseconds / 1000000;
    wait.tv_nsec = long(microseconds % 1000000) * 1000;
    int result = ppoll(watched, other == -1 ? 1 : 2, &wait, nullptr);
    if (result < 0) return -1;
    if (ready) *ready = (watched[0].revents ? NET_READY_SOCKET : 0) | (watched[1].revents ? NET_READY_OTHER : 0);
    return result > 0 ? 1 : 0;
}
