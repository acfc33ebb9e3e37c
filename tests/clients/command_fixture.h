// Client and operator commands run against a spawned level: spawned players
// admitted through the life cycle, one command line at a time.
#pragma once

#include <string>

#include "client_fixture.h"

using command_handler = void (*)();

class CommandTest : public ClientTest
{
  public:
    // The client's reliable stream holds the printed text at the level.
    static bool Hears(const client_record_t *client, const std::string &text, int level);

  protected:
    void SetUp() override;
    void TearDown() override;

    // Admits a client named `name` and puts it in the level, its reliable
    // stream empty.
    client_record_t *Spawned(const std::string &name, bool spectator = false,
                             const std::string &extra_userinfo = "");
    // Runs a handler for the client as the client-message reader would, the
    // words of `line` as its arguments; its standard output.
    std::string Run(client_record_t *client, command_handler handler, const std::string &line);
    // Runs an operator console line through the command table; its output.
    std::string Console(const std::string &line);

    // Empties every client's reliable stream and the level's reliable buffer.
    void ClearReliable();

    int next_host = 1;
};

// A printed text as the server writes it: code 8, the level, the text, a zero.
std::string PrintMessage(int level, const std::string &text);
// Text to run on the client: code 9 and the text with its zero.
std::string CommandMessage(const std::string &text);
