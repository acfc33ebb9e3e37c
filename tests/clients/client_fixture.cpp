/*
 * Gives each client test a running level and a network that records what is sent. SetUp installs
 * the send hook, the packet storage and the clock, then writes a map and a program and spawns
 * them; the program is the shared one with counters for the client entry points added. Tests admit
 * clients through the server's own admission code, run text commands as one of them or load raw
 * bytes for the message readers. They then read the effects from program globals, reliable streams
 * and the caught datagrams. The hook, the packet storage and the clock are global, so TearDown
 * undoes them before the base fixture finishes.
 */
#include "client_fixture.h"

#include <cstring>

#include "clients/client_commands.h"
#include "clients/client_life.h"
#include "clients/client_messages.h"
#include "clients/current_client.h"
#include "clients/server_static.h"
#include "common/wire.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "sys/clock.h"
#include "world/player_move.h"

// PlayerPreThink computes order as order * 10 + impulse, so impulses 3, 0 and 7 in three frames
// leave 307: a frame without an impulse adds a zero digit. It clears the impulse after reading it,
// so one command cannot be summed twice. As a float, order stays exact for about seven digits.
const char *client_test_program = R"(
global float connects
global float puts
global float disconnects
global float pre_thinks
global float post_thinks
global float spectator_connects
global float spectator_thinks
global float spectator_disconnects
global float touches
global float impulses
global float frame_times
global float order
global float kills
global float think_step
global float player_thinks
global entity last_self
global entity last_other

set set_new_parms_fn = SetNewParms
set client_connect_fn = ClientConnect
set put_client_in_server_fn = PutClientInServer
set client_disconnect_fn = ClientDisconnect
set player_pre_think_fn = PlayerPreThink
set player_post_think_fn = PlayerPostThink
set client_kill_fn = ClientKill

function SetNewParms()
    STORE_F 5, spawn_parm_1
    DONE
end
function ClientConnect()
    ADD_F connects, 1, connects
    STORE_ENT self, last_self
    DONE
end
function PutClientInServer()
    ADD_F puts, 1, puts
    DONE
end
function ClientDisconnect()
    ADD_F disconnects, 1, disconnects
    STORE_ENT self, last_self
    DONE
end
; Sums the impulses and frame times it sees, taking each impulse once, and
; appends each impulse to `order` as a decimal digit; with think_step set,
; asks for the player's think that many seconds later.
function PlayerPreThink()
    local float imp
    local float at
    local pointer p
    ADD_F pre_thinks, 1, pre_thinks
    LOAD_F self, impulse, imp
    ADD_F impulses, imp, impulses
    MUL_F order, 10, order
    ADD_F order, imp, order
    ADDRESS self, impulse, p
    STOREP_F 0, p
    ADD_F frame_times, frame_time, frame_times
    IFNOT think_step, done
    ADDRESS self, think, p
    STOREP_FNC PlayerThink, p
    ADD_F time, think_step, at
    ADDRESS self, next_think, p
    STOREP_F at, p
done:
    DONE
end
function PlayerThink()
    ADD_F player_thinks, 1, player_thinks
    DONE
end
function PlayerPostThink()
    ADD_F post_thinks, 1, post_thinks
    DONE
end
function ClientKill()
    ADD_F kills, 1, kills
    DONE
end
function SpectatorConnect()
    ADD_F spectator_connects, 1, spectator_connects
    DONE
end
function SpectatorThink()
    ADD_F spectator_thinks, 1, spectator_thinks
    DONE
end
function SpectatorDisconnect()
    ADD_F spectator_disconnects, 1, spectator_disconnects
    DONE
end
function CountTouch()
    ADD_F touches, 1, touches
    STORE_ENT self, last_self
    STORE_ENT other, last_other
    DONE
end
)";

// Static because the send hook is a plain function with no fixture object to reach. The list
// outlives a test, which is why SetUp clears it.
std::vector<SentDatagram> ClientTest::sent;

namespace
{

// Copies the bytes, so the record stays valid whatever the sender does with its buffer afterwards.
void CatchDatagram(int length, const uint8_t *data, net_address_t to)
{
    ClientTest::sent.push_back({to, std::vector<uint8_t>(data, data + length)});
}

} // namespace

// Skips the first four bytes without looking at them, so the result has meaning for out-of-band
// datagrams alone. The admission reply ff ff ff ff 'j' gives "j"; anything shorter than four bytes
// gives an empty string.
std::string SentDatagram::Text() const
{
    if (bytes.size() < 4) return "";
    return std::string(bytes.begin() + 4, bytes.end());
}

void ClientTest::SetUp()
{
    SpawnTest::SetUp();
    CaptureOutput([] { SV_ClientMessagesInit(); });
    PM_SetupBoxHull();
    sent.clear();
    net_send_hook = CatchDatagram;
    NET_AttachPacketStorage();
    // Starting at 10 instead of 0 makes a zeroed time stamp, such as a new client's
    // last_name_time, lie ten seconds in the past.
    realtime = 10;
    WriteMap("start", SealedRooms());
    WriteProgram(std::string(spawn_test_program) + client_test_program);
    Spawn("start");
}

void ClientTest::TearDown()
{
    net_send_hook = nullptr;
    NET_DetachPacketStorage();
    realtime = 0;
    SpawnTest::TearDown();
}

// Reads the value as a float, so it does not suit entity globals such as last_self. An unknown
// name fails the test but lets it continue with 0.
float ClientTest::Global(const char *name)
{
    program_def_t *def = ED_FindGlobal(name);
    EXPECT_NE(def, nullptr) << name;
    return def ? pr_globals[def->ofs].f : 0.0f;
}

net_address_t ClientTest::Address(int host, int port)
{
    net_address_t address{{10, 0, 0, uint8_t(host)}, htons(uint16_t(port))};
    return address;
}

// Finds the new slot by its address and the connected state, since the admission's result is not
// used here. A spawned or zombie slot at the same address is passed over, and a refused client
// gives null.
client_record_t *ClientTest::Admit(const std::string &userinfo, int host, int port, int kport,
                                   bool spectator)
{
    net_address_t from = Address(host, port);
    CaptureOutput([&] { SV_AdmitClient(from, kport, userinfo.c_str(), spectator); });
    for (client_record_t &client : server_static.clients)
        if (client.state == CLIENT_CONNECTED && NET_SameAddress(client.channel.remote, from))
            return &client;
    return nullptr;
}

// Joins the parts by their stored sizes, so zero bytes inside messages are kept and can be
// compared.
std::string ClientTest::Reliable(const client_record_t *client)
{
    const msgbuf_t &message = client->channel.message;
    std::string bytes(reinterpret_cast<const char *>(message.data), size_t(message.cursize));
    for (int i = 0; i < client->back_buffer_count; i++)
        bytes.append(reinterpret_cast<const char *>(client->back_buffer_stores[i]),
                     size_t(client->back_buffer_sizes[i]));
    return bytes;
}

// Leaves sv_client pointing at this client after the command.
std::string ClientTest::Command(client_record_t *client, const std::string &text)
{
    sv_client = client;
    return CaptureOutput([&] { SV_ExecuteClientCommand(text.c_str()); });
}

void ClientTest::LoadPacket(const std::string &bytes)
{
    // A failed ASSERT leaves this function alone; the calling test goes on with the packet
    // unchanged.
    ASSERT_LE(bytes.size(), size_t(net_packet.max_size));
    memcpy(net_packet.data, bytes.data(), bytes.size());
    net_packet.cursize = int(bytes.size());
    // Rewinds the reader, so that a second packet in one test is not read from where the first one
    // ended.
    MSG_BeginReading();
}
