// A spawned level with a game program that counts its client entry points,
// for the client life cycle, the sign-on and the client messages. Datagrams
// the server sends are caught instead of reaching a socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/level_fixture.h"
#include "net/net_address.h"

struct SentDatagram {
    net_address_t to;
    std::vector<uint8_t> bytes;
    // The payload of an out-of-band datagram as text (after the four 0xFF bytes).
    std::string Text() const;
};

class ClientTest : public SpawnTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // A program global by name (a counter of the test program).
    float Global(const char *name);
    // Admits a client from 10.0.0.<host>:<port> with the given kport; the slot
    // it got, or null.
    client_record_t *Admit(const std::string &userinfo, int host = 1, int port = 27001,
                           int kport = 1, bool spectator = false);
    static net_address_t Address(int host, int port);
    // Everything queued on a client's reliable stream: its channel message,
    // then its back buffers.
    static std::string Reliable(const client_record_t *client);
    // Runs a text command as the client sent it; what reached standard output.
    std::string Command(client_record_t *client, const std::string &text);
    // Puts bytes into net_packet for the message readers, from the start.
    static void LoadPacket(const std::string &bytes);

  public:
    // Every datagram the server sent since the test began.
    static std::vector<SentDatagram> sent;
};

extern const char *client_test_program;
