/*
 * Drives several game clients and a server process from one test thread, and can put a lossy UDP
 * relay between them. The network code works on the globals net_socket and realtime, so each
 * client sets them to its own socket and the current time before a call and puts net_socket back
 * to -1 afterwards. StartServer fills the base directory, keys and port that Join hands to a
 * client; Play then alternates receiving and sending at a fixed rate. The relay runs on its own
 * thread and shares only atomics with the test once it has started.
 */
#include "support/play_fixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <sstream>
#include <thread>

#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "oob_client.h"
#include "support/key_files.h"
#include "sys/clock.h"

namespace
{

} // namespace

PlayClient::PlayClient(const std::string &name) : name_(name)
{
    KC_Open(&socket_);
}

PlayClient::~PlayClient()
{
    KC_Close(&socket_);
}

cl_connect_status_t PlayClient::Connect(uint16_t port, const key_material_t &keys,
                                        const std::string &base_dir, std::string *text)
{
    keys_ = keys;
    net_address_t server{};
    KC_ParseServer("127.0.0.1:" + std::to_string(port), &server);
    cl_connect_options_t options;
    options.name = name_;
    options.base_dir = base_dir;
    options.download_maps = false;
    // Static, so that each attempt in the process passes a different number, the first being 1001.
    static int kport = 1000;
    cl_connect_status_t status =
        CL_Connect(socket_, server, keys_, options, ++kport, &session_, text);
    if (status == CL_CONNECT_ACCEPTED) {
        // Receive reads until nothing is left, which on a blocking socket would hang the whole
        // pass once the queue was empty.
        fcntl(socket_.fd, F_SETFL, fcntl(socket_.fd, F_GETFL) | O_NONBLOCK);
        NET_AttachPacketStorage();
    }
    return status;
}

void PlayClient::Receive()
{
    net_socket = socket_.fd;
    realtime = KC_Seconds();
    while (NET_GetPacket() > 0) {
        if (KC_PacketIsOutOfBand()) continue;
        CL_SessionReceive(&session_);
    }
    for (const cl_printed_t &printed : session_.cl->printed)
        printed_ += printed.text;
    // The prints have been moved to printed_; left here they would be appended again on the next
    // pass.
    session_.cl->printed.clear();
    net_socket = -1;
}

void PlayClient::Send(move_command_t command)
{
    net_socket = socket_.fd;
    realtime = KC_Seconds();
    // Overwrites whatever msec the caller set: the duration follows from the running number of the
    // move, starting at 0.
    command.msec = uint8_t(CL_CommandMilliseconds(commands_++));
    CL_SessionSendMove(&session_, command);
    net_socket = -1;
}

void PlayClient::SendRaw(const std::string &payload)
{
    net_socket = socket_.fd;
    realtime = KC_Seconds();
    Chan_TransmitToServer(&session_.channel, int(payload.size()),
                          reinterpret_cast<const uint8_t *>(payload.data()));
    net_socket = -1;
}

// Only the socket is replaced. The session and its channel go on unchanged, and the new descriptor
// has to be made non-blocking again.
void PlayClient::ChangePort()
{
    KC_Close(&socket_);
    KC_Open(&socket_);
    fcntl(socket_.fd, F_SETFL, fcntl(socket_.fd, F_GETFL) | O_NONBLOCK);
}

move_command_t Move(float yaw, int forward)
{
    move_command_t command{};
    command.angles[YAW] = yaw;
    command.forward_move = int16_t(forward);
    return command;
}

// The key file must be in the base directory before the server starts. A failed ASSERT leaves only
// this function, so later steps are skipped while the fields set so far stay for StopServer to
// clear.
void PlayServer::StartServer(const std::vector<std::string> &extra)
{
    base_ = CopyDemoContent();
    ASSERT_FALSE(base_.empty()) << "the build writes the demo content";
    keys_ = Test_FreshKeys();
    Test_WriteKeyFile(base_ + "/keys.txt", keys_);
    port_ = FreeLoopbackPort();
    std::vector<std::string> args{"-basedir", base_, "-port", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    server_ = new ServerProcess;
    ASSERT_TRUE(server_->Start(args));
    ASSERT_TRUE(server_->WaitFor("======== Korvath Initialized ========\n")) << server_->Output();
}

void PlayServer::StopServer()
{
    // The process is killed and reaped before its directory is removed. Resetting both fields
    // makes a second call do nothing.
    delete server_;
    server_ = nullptr;
    if (!base_.empty()) std::filesystem::remove_all(base_);
    base_.clear();
}

bool PlayServer::Play(const std::vector<PlayClient *> &clients, double seconds,
                      const std::function<bool()> &done,
                      const std::function<move_command_t(PlayClient *)> &command)
{
    const double interval = 1.0 / CL_COMMANDS_PER_SECOND;
    const double end = KC_Seconds() + seconds;
    double next = KC_Seconds();
    while (KC_Seconds() < end) {
        for (PlayClient *client : clients) {
            client->Receive();
            // A disconnected client is still read but sends no more. Without `command` the move is
            // a standstill at yaw 0.
            if (!client->Disconnected()) client->Send(command ? command(client) : Move(0));
        }
        if (done && done()) return true;
        // The schedule advances by whole intervals from the start, not from the present time, so a
        // late pass is made up. At 77 per second the interval is about 13 ms: after a 20 ms pass
        // the next one begins at once, and if that takes 2 ms the wait is about 4 ms.
        next += interval;
        const double wait = next - KC_Seconds();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
    // Without a condition, running the full time is the success; with one, it means the condition
    // never held.
    return !done;
}

bool PlayServer::Join(PlayClient *client, const std::vector<PlayClient *> &others, uint16_t port)
{
    std::string text;
    if (client->Connect(port ? port : port_, keys_, base_, &text) != CL_CONNECT_ACCEPTED) {
        ADD_FAILURE() << client->Name() << " was not accepted: " << text;
        return false;
    }
    // The others must keep playing during the join, or they would send nothing for up to 10
    // seconds.
    std::vector<PlayClient *> all = others;
    all.push_back(client);
    return Play(all, 10, [client] { return client->InGame(); });
}

std::string PlayServer::Console(const std::string &line)
{
    const size_t before = server_->Output().size();
    // WaitFor searches all output since the start, so a reused mark would match at once. The space
    // and newline after it keep "console-mark-1" from matching within "console-mark-10".
    const std::string mark = "console-mark-" + std::to_string(++marks_);
    server_->Send(line + "\necho " + mark + "\n");
    EXPECT_TRUE(server_->WaitFor(mark + " \n")) << line << "\n" << server_->Output();
    const size_t end = server_->Output().find(mark + " \n", before);
    return server_->Output().substr(before,
                                    end == std::string::npos ? std::string::npos : end - before);
}

bool PlayServer::EdictOrigin(int n, vec3 *origin)
{
    const std::string text = Console("edict " + std::to_string(n));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("origin ", 0) != 0) continue;
        // Quotes, brackets and commas become spaces so that the stream reads bare numbers: "origin
        // '1 2 3'" loses its first 7 characters and yields 1, 2 and 3.
        for (char &c : line)
            if (c == '\'' || c == '(' || c == ')' || c == ',') c = ' ';
        std::istringstream words(line.substr(7));
        return bool(words >> (*origin)[0] >> (*origin)[1] >> (*origin)[2]);
    }
    return false;
}

LossyRelay::LossyRelay(uint16_t server_port, double loss, uint32_t seed,
                       std::vector<std::string> drop_first)
    : server_port_(server_port), loss_(loss), seed_(seed), drop_first_(std::move(drop_first))
{
    client_side_ = BindAnyLoopbackPort(&port_);
    uint16_t unused = 0;
    server_side_ = BindAnyLoopbackPort(&unused);
    // Started last, because Run uses both sockets and the drop list from its first moment.
    thread_ = std::thread([this] { Run(); });
}

LossyRelay::~LossyRelay()
{
    // Run looks at the flag at least every 20 ms when idle, since its poll times out. The join
    // comes before the closes so that the thread never polls a closed descriptor.
    stop_ = true;
    thread_.join();
    close(client_side_);
    close(server_side_);
}

bool LossyRelay::DropFirst(const uint8_t *text, size_t length)
{
    for (auto prefix = drop_first_.begin(); prefix != drop_first_.end(); ++prefix) {
        if (length < prefix->size() || std::memcmp(text, prefix->data(), prefix->size()) != 0)
            continue;
        // Each entry is used up by one datagram, so listing a text twice loses the first two that
        // begin with it. The erase invalidates the iterator, hence the immediate return.
        drop_first_.erase(prefix);
        return true;
    }
    return false;
}

void LossyRelay::Run()
{
    std::mt19937 random(seed_);
    std::uniform_real_distribution<double> chance(0, 1);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(server_port_);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in client{};
    bool have_client = false;
    uint8_t buffer[65536];
    while (!stop_) {
        pollfd fds[2] = {{client_side_, POLLIN, 0}, {server_side_, POLLIN, 0}};
        if (poll(fds, 2, 20) <= 0) continue;
        for (int side = 0; side < 2; side++) {
            if (!(fds[side].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t from_size = sizeof(from);
            const ssize_t n = recvfrom(fds[side].fd, buffer, sizeof(buffer), 0,
                                       reinterpret_cast<sockaddr *>(&from), &from_size);
            if (n <= 0) continue;
            if (side == 0) {
                // The latest sender becomes the client, so answers follow a client that changes
                // its port. Until one has sent, there is nowhere to pass the server's datagrams.
                client = from;
                have_client = true;
            } else if (!have_client) {
                continue;
            }
            const bool out_of_band = n >= 4 && std::memcmp(buffer, "\xff\xff\xff\xff", 4) == 0;
            // Draws lie in [0, 1), so a loss of 0 loses nothing and 1 loses everything.
            // Out-of-band datagrams take no draw and so do not shift the seeded sequence.
            if (!out_of_band && chance(random) < loss_) {
                lost_++;
                continue;
            }
            if (out_of_band && DropFirst(buffer + 4, size_t(n - 4))) {
                dropped_out_of_band_++;
                continue;
            }
            passed_++;
            // Each datagram leaves through the opposite socket: the server sees server_side_ as
            // the client, and the client sees answers come from the port it sent to.
            const sockaddr_in &to = side == 0 ? server : client;
            sendto(side == 0 ? server_side_ : client_side_, buffer, size_t(n), 0,
                   reinterpret_cast<const sockaddr *>(&to), sizeof(to));
        }
    }
}
