// A spawned level with spawned clients made by hand (entity, channel over a
// loopback address, frames) and entities that carry models, linked into the
// world; the datagrams sent are captured.
#pragma once

#include <string>
#include <vector>

#include "support/level_fixture.h"
#include "packet_decoder.h"

// The fixture program with the optional entity fields the encoders read and
// an empty client disconnect function.
std::string WorldUpdateProgram();

struct CapturedDatagram {
    int slot; // client slot by port, -1 for another address
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> Payload() const { return {bytes.begin() + 8, bytes.end()}; }
};

class WorldUpdateTest : public SpawnTest
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // Spawns the level (the sealed rooms unless given) with WorldUpdateProgram.
    void StartLevel(const LevelDescription &level = SealedRooms());

    // A spawned player in slot, standing at x y z, seen through a channel to
    // 127.0.0.1 port 27001 + slot, asking for a full entity list.
    client_record_t &Player(int slot, float x, float y, float z);
    // An entity with a model at x y z, linked into the world.
    // model_index 0 takes the fixture's thing model.
    edict_t *Thing(float x, float y, float z, float model_index = 0);
    void Place(edict_t *e, float x, float y, float z);

    // The entity pass for one client into a fresh packet buffer.
    std::vector<uint8_t> EntityPass(client_record_t &client);

    // Precache index of "progs/thing.mdl", put after the level's own models.
    int thing_model = 0;

  public:
    // Every datagram sent since the last Send (or SetUp).
    static inline std::vector<CapturedDatagram> sent;
};
