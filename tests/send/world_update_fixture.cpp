/*
 * Builds a running level with clients and entities set up by hand, so that the encoders can be
 * exercised without a real sign-on. StartLevel has to come before Player and Thing, which use the
 * model numbers it prepares and link their entities into its world. Between SetUp and TearDown a
 * send hook records outgoing datagrams in the shared `sent` list, and the port that Player gives a
 * channel tells the hook which slot a datagram was for.
 */
#include "world_update_fixture.h"

#include <arpa/inet.h>

#include "clients/server_static.h"
#include "net/channel.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/entity_encoding.h"
#include "sys/clock.h"
#include "world/world.h"

namespace
{

constexpr int FIRST_PORT = 27001;

void CaptureDatagram(int length, const uint8_t *data, net_address_t to)
{
    // The port is in network byte order. Port 27003 gives slot 2, and a result outside the client
    // range becomes -1.
    int slot = int(ntohs(to.port)) - FIRST_PORT;
    if (slot < 0 || slot >= MAX_CLIENTS) slot = -1;
    WorldUpdateTest::sent.push_back({slot, {data, data + length}});
}

void SetVector(edict_t *e, int field, float x, float y, float z)
{
    ED_Vector(e, field)[0] = x;
    ED_Vector(e, field)[1] = y;
    ED_Vector(e, field)[2] = z;
}

} // namespace

std::string WorldUpdateProgram()
{
    return std::string("field float alpha\nfield float fullbright\nfield float gravity\n"
                       "field float maxspeed\n"
                       "set client_disconnect_fn = ClientDisconnect\n"
                       "function ClientDisconnect()\n    DONE\nend\n") +
           spawn_test_program;
}

void WorldUpdateTest::SetUp()
{
    SpawnTest::SetUp();
    NET_AttachPacketStorage();
    sent.clear();
    net_send_hook = CaptureDatagram;
    realtime = 100.0;
}

void WorldUpdateTest::TearDown()
{
    // The hook is global, so it is cleared here; otherwise tests of other fixtures would go on
    // filling `sent`.
    net_send_hook = nullptr;
    NET_DetachPacketStorage();
    realtime = 0;
    SpawnTest::TearDown();
}

void WorldUpdateTest::StartLevel(const LevelDescription &level)
{
    WriteMap("level", level);
    WriteProgram(WorldUpdateProgram());
    Spawn("level");
    thing_model = 1;
    // Finds the first unused entry, null or empty, starting at 1: with entries 1 to 3 taken, the
    // thing model gets 4.
    while (sv.model_precache[thing_model] && sv.model_precache[thing_model][0])
        thing_model++;
    sv.model_precache[thing_model] = "progs/thing.mdl";
    SV_FindModelNumbers();
}

client_record_t &WorldUpdateTest::Player(int slot, float x, float y, float z)
{
    client_record_t &client = Client(slot, CLIENT_SPAWNED, x, y, z);
    net_address_t address{{127, 0, 0, 1}, htons(uint16_t(FIRST_PORT + slot))};
    Chan_Setup(&client.channel, address, slot);
    client.delta_sequence = -1;
    edict_t *e = client.edict;
    e->free = 0;
    ED_Float(e, FIELD_HEALTH) = 100;
    ED_Float(e, FIELD_MODEL_INDEX) = float(sv_player_model);
    SetVector(e, FIELD_MINS, -16, -16, -24);
    SetVector(e, FIELD_MAXS, 16, 16, 32);
    SetVector(e, FIELD_VIEW_OFFSET, 0, 0, 22);
    // Linking comes last because the world files an entity by its bounds, which depend on the box
    // set above.
    SV_LinkEntity(e, false);
    // As if the statistics of this state had been sent already.
    client.stats[0] = 100;
    // Entry 16 matches the view height of 22 and entry 0 the health of 100, so a change to either
    // value above needs the same change here.
    client.stats[16] = 22;
    return client;
}

edict_t *WorldUpdateTest::Thing(float x, float y, float z, float model_index)
{
    edict_t *e = ED_Alloc();
    ED_Int(e, FIELD_MODEL) = PR_StringNumber("progs/thing.mdl");
    ED_Float(e, FIELD_MODEL_INDEX) = model_index ? model_index : float(thing_model);
    SetVector(e, FIELD_MINS, -4, -4, -4);
    SetVector(e, FIELD_MAXS, 4, 4, 4);
    Place(e, x, y, z);
    return e;
}

void WorldUpdateTest::Place(edict_t *e, float x, float y, float z)
{
    SetVector(e, FIELD_ORIGIN, x, y, z);
    SV_LinkEntity(e, false);
}

std::vector<uint8_t> WorldUpdateTest::EntityPass(client_record_t &client)
{
    uint8_t store[MAX_DATAGRAM];
    msgbuf_t msg;
    SZ_Init(&msg, store, MAX_DATAGRAM, true);
    SV_WriteEntitiesToClient(&client, &msg);
    // The bytes are copied out because msg points into `store`, which ends with this call.
    return {msg.data, msg.data + msg.cursize};
}
