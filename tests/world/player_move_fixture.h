// Player movement over levels made in code: the world as phys_ents entry 0,
// the default movement variables and one command at a time.
#pragma once

#include "world/physics.h"
#include "world/player_move.h"
#include "world_fixture.h"

// Standing height of a player on a floor whose top is at z = 0: the hull-1
// floor lies at 24 and a trace stops 1/32 unit above it.
constexpr float PM_STANDING = 24 + DIST_EPSILON;

// An open room x, y -512..512, z 0..256 with 16-unit walls.
LevelBuilder PM_Room();

// The map of a level with its hull plane of the given axial type and distance
// replaced by a plane of the given normal through `through`; the normal keeps
// the side the solid lay on when it points the same way along the axis.
std::vector<uint8_t> PM_ReplacePlane(const LevelDescription &desc, int type, float dist,
                                     const vec3 &normal, const vec3 &through);

class PlayerMoveTest : public MapTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    void LoadLevel(const LevelDescription &desc);
    void LoadLevelBytes(const std::vector<uint8_t> &bytes);
    // Entry 1: a box entity (no model) at an origin.
    void AddBox(const vec3 &origin, const vec3 &mins, const vec3 &maxs);
    // Places the player at rest, facing +x.
    void Place(const vec3 &origin, const vec3 &velocity = vec3{});
    // One command; angles from the record, so the player keeps facing its way.
    void Run(int msec, int forward = 0, int side = 0, int up = 0, int buttons = 0);

    model_t *world = nullptr;
};
