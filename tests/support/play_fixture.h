// Players driven command by command through the client library against the
// real korvath-server: each client has its own UDP socket, and every pass
// reads what came for it and sends one move, at the client's 77 per second.
// One server per test suite, started on a free loopback port with the demo
// content and a fresh key file in a temporary base directory.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "connect_client.h"
#include "support/server_process.h"

class PlayClient
{
  public:
    explicit PlayClient(const std::string &name);
    ~PlayClient();
    PlayClient(const PlayClient &) = delete;
    PlayClient &operator=(const PlayClient &) = delete;

    // The challenge and the connect request; the server's refusal text in *text.
    cl_connect_status_t Connect(uint16_t port, const key_material_t &keys,
                                const std::string &base_dir, std::string *text);
    // Reads every datagram waiting for this client (the server's prints are kept).
    void Receive();
    // Sends one move: `command` with this pass's milliseconds.
    void Send(move_command_t command);
    // The command "say" and the like, on the reliable stream.
    void Command(const std::string &text) { CL_SessionCommand(&session_, text); }
    // One datagram on the channel whose unreliable part is `payload` as it
    // stands, for tests that hand the server what no client would send.
    void SendRaw(const std::string &payload);
    // Goes on from a new socket, and so a new port, as behind an address
    // translator that rebinds.
    void ChangePort();

    bool InGame() const { return CL_SessionInGame(&session_); }
    bool Disconnected() const { return session_.cl && session_.cl->disconnected; }
    const cl_state_t &State() const { return *session_.cl; }
    cl_session_t &Session() { return session_; }
    const std::string &Printed() const { return printed_; }
    int Slot() const { return session_.cl->server.player_slot; }
    const std::string &Name() const { return name_; }
    int64_t Commands() const { return commands_; } // moves sent so far

  private:
    std::string name_;
    kc_socket_t socket_;
    key_material_t keys_{};
    cl_session_t session_;
    std::string printed_;
    int64_t commands_ = 0;
};

// A move in the view's direction (yaw in degrees), forward at `forward`.
move_command_t Move(float yaw, int forward = 0);

class PlayServer : public ::testing::Test
{
  protected:
    // Extra start-up commands go after the port ("+timeout", "3", ...).
    static void StartServer(const std::vector<std::string> &extra = {});
    static void StopServer();
    static void TearDownTestSuite() { StopServer(); }

    // Runs passes over the clients, each sending its own command, until `done`
    // holds (true) or `seconds` have passed (false).
    static bool Play(const std::vector<PlayClient *> &clients, double seconds,
                     const std::function<bool()> &done = nullptr,
                     const std::function<move_command_t(PlayClient *)> &command = nullptr);
    // Connects (to the server, or to another port that leads there) and plays
    // the client, with the others, until it is in the level.
    static bool Join(PlayClient *client, const std::vector<PlayClient *> &others = {},
                     uint16_t port = 0);

    // A console line and everything the server printed for it (up to an echo mark).
    static std::string Console(const std::string &line);
    // The origin of entity n as "edict n" prints it; false when it has none.
    static bool EdictOrigin(int n, vec3 *origin);

    static inline std::string base_;
    static inline uint16_t port_ = 0;
    static inline key_material_t keys_{};
    static inline ServerProcess *server_ = nullptr;
    static inline int marks_ = 0;
};

// A relay on its own loopback port between clients and the server that loses
// a share of the channel's datagrams each way, drawn from a seeded generator.
// The connectionless exchange before the channel passes whole, but for the
// first out-of-band datagram (either way) that begins with each text of
// `drop_first` (after the four 0xFF bytes), which is lost.
class LossyRelay
{
  public:
    LossyRelay(uint16_t server_port, double loss, uint32_t seed,
               std::vector<std::string> drop_first = {});
    ~LossyRelay();
    LossyRelay(const LossyRelay &) = delete;
    LossyRelay &operator=(const LossyRelay &) = delete;
    uint16_t Port() const { return port_; }
    int Lost() const { return lost_; }
    int Passed() const { return passed_; }
    int DroppedOutOfBand() const { return dropped_out_of_band_; }

  private:
    void Run();
    bool DropFirst(const uint8_t *text, size_t length); // the relay's thread only
    uint16_t port_ = 0;
    int client_side_ = -1; // where the client sends
    int server_side_ = -1; // what the server sees and answers
    uint16_t server_port_;
    double loss_;
    uint32_t seed_;
    std::atomic<bool> stop_{false};
    std::vector<std::string> drop_first_;
    std::atomic<int> lost_{0}, passed_{0}, dropped_out_of_band_{0};
    std::thread thread_;
};
