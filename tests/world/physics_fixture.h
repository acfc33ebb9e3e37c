// A level for the physics and monster tests: a map made in code, a small
// program whose think, touch, blocked and start-frame functions call back
// into the test, and the server variables at their defaults.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "progs/progs.h"
#include "world/physics.h"
#include "world_fixture.h"

class PhysicsTest : public MapTest
{
  protected:
    void SetUp() override;
    // Program, edict table, map, area tree and world entity; move_vars copied;
    // level time and realtime 1, physics last run at 1.
    void StartLevel(const std::vector<uint8_t> &map_bytes);
    // Same as StartLevel with a room: open space -256..256 x/y and 0..256 z.
    void StartRoom();

    // A new entity with a box at an origin, linked without touching.
    edict_t *Spawn(int move_type, int solid, const vec3 &origin, const vec3 &mins = {},
                   const vec3 &maxs = {});
    // Advances realtime and the level time by dt and runs one physics frame.
    void Frame(double dt);

  public:
    struct call_t {
        std::string kind; // "think", "touch", "blocked", "start_frame"
        edict_t *self;
        edict_t *other;
        float time;
    };
    static std::vector<call_t> calls;
    // Run inside the program function of that kind, after the call is recorded.
    static std::function<void(edict_t *self, edict_t *other)> on_think, on_touch, on_blocked;

  protected:
    int32_t think_fn = 0, touch_fn = 0, blocked_fn = 0, start_frame_fn = 0;
    model_t *world = nullptr;
};

std::vector<PhysicsTest::call_t> CallsOf(const std::vector<PhysicsTest::call_t> &calls,
                                         const std::string &kind);
