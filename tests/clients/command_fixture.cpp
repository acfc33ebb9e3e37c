/*
 * Puts clients into a level and runs command lines for them, so that tests can compare printed
 * output and reliable streams byte by byte. Run sets the globals sv_client and sv_player before
 * calling a handler, and TearDown clears them before the base class cleans up. Console goes
 * through the command buffer and relies on the commands SetUp registered.
 */
#include "command_fixture.h"

#include "clients/current_client.h"
#include "common/args.h"
#include "console/command_buffer.h"
#include "console/command_table.h"
#include "console/flood_settings.h"
#include "console/operator_commands.h"
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"

void CommandTest::SetUp()
{
    ClientTest::SetUp();
    CaptureOutput([] { SV_InitOperatorCommands(); });
}

void CommandTest::TearDown()
{
    sv_client = nullptr;
    sv_player = nullptr;
    ClientTest::TearDown();
}

client_record_t *CommandTest::Spawned(const std::string &name, bool spectator,
                                      const std::string &extra_userinfo)
{
    // One number supplies the address and the port, so no two clients share either.
    int host = next_host++;
    client_record_t *client =
        Admit("\\name\\" + name + extra_userinfo, host, 27000 + host, host, spectator);
    if (!client) return nullptr;
    client->state = CLIENT_SPAWNED;
    client->message_level = 0;
    // Drops the admission's messages, but for every client: spawn all players before collecting
    // output to compare.
    ClearReliable();
    return client;
}

std::string CommandTest::Run(client_record_t *client, command_handler handler,
                             const std::string &line)
{
    sv_client = client;
    sv_player = client->edict;
    Cmd_Tokenize(line.c_str());
    return CaptureOutput(handler);
}

std::string CommandTest::Console(const std::string &line)
{
    return CaptureOutput([&] {
        Cbuf_AddText((line + "\n").c_str());
        Cbuf_Execute();
    });
}

bool CommandTest::Hears(const client_record_t *client, const std::string &text, int level)
{
    return Reliable(client).find(PrintMessage(level, text)) != std::string::npos;
}

void CommandTest::ClearReliable()
{
    for (client_record_t &client : server_static.clients) {
        SZ_Clear(&client.channel.message);
        client.back_buffer_count = 0;
    }
    SZ_Clear(&sv.reliable_datagram);
}

std::string PrintMessage(int level, const std::string &text)
{
    return std::string("\x08") + char(level) + text + '\0';
}

std::string CommandMessage(const std::string &text)
{
    return "\x09" + text + '\0';
}
