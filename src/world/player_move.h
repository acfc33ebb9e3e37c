// Player movement: one movement command of one player or spectator simulated
// against a list of solid things near it. Clients that predict their own
// movement follow the same rules, so every constant and step order is shared
// with them. The module never touches edict_t: client movement fills
// `player_move`, calls PM_RunMove and copies the results back.
#pragma once

#include <cstdint>

#include "common/vector_math.h"
#include "common/wire.h"
#include "world/model.h"

constexpr int MAX_PHYS_ENTS = 32;
// Touched entries a move can record; a move appends at most ten (two ground
// checks and two slide moves of four traces each).
constexpr int PM_MAX_TOUCH = 32;

// Button bits of a movement command.
constexpr int MOVE_BUTTON_JUMP = 2;

constexpr float PM_STEP_SIZE = 18;

// One solid thing the player can collide with.
struct phys_ent_t {
    vec3 origin;    // zero for the world
    model_t *model; // a brush model: collide with its hull 1; null: the box mins..maxs
    vec3 mins, maxs;
    int32_t info; // the entity number the entry stands for
};

struct player_move_t {
    vec3 origin;
    vec3 angles; // replaced by the command's angles during the move
    vec3 velocity;
    int32_t old_buttons;   // MOVE_BUTTON_JUMP held at the previous command blocks a new jump
    float water_jump_time; // seconds left of a jump out of water
    int32_t dead;
    int32_t spectator;
    int32_t phys_ent_count;
    phys_ent_t phys_ents[MAX_PHYS_ENTS]; // entry 0 is the world, at a zero origin
    move_command_t command;
    int32_t touch_count;
    int32_t touch_index[PM_MAX_TOUCH]; // phys_ents hit during the move, in order, with repeats
    int32_t fly_mode;                  // the player's move type is MOVETYPE_FLY
};

// The fields of trace_result_t, with `ent` an index into phys_ents (-1: nothing hit).
struct player_trace_t {
    int32_t all_solid;
    int32_t start_solid;
    int32_t in_open;
    int32_t in_water;
    float fraction;
    vec3 end_pos;
    vec3 plane_normal;
    float plane_dist;
    int32_t ent;
};

extern player_move_t player_move;
extern vec3 pm_forward, pm_right, pm_up;
extern int32_t pm_on_ground;   // phys_ents index of the ground, -1 when airborne
extern float pm_frame_time;    // seconds
extern int32_t pm_water_level; // 0 to 3
extern int32_t pm_water_type;  // contents value
extern const vec3 pm_player_mins;
extern const vec3 pm_player_maxs;

// Builds the module's own box hull; called once at start-up.
void PM_SetupBoxHull();
// Simulates player_move.command on player_move.
void PM_RunMove();

player_trace_t PM_TraceBox(const vec3 &start, const vec3 &end);
// 1 when the player box at point is inside no phys_ent's solid.
int PM_PositionFree(const vec3 &point);
// The first of `count` points (at most 32) where PM_PositionFree would give 1,
// or -1; the first phys_ent (the world) is tested at all the points at once.
int PM_FirstFreePosition(const vec3 *points, int count);
// Contents of a point in the world (phys_ents entry 0, hull 0).
int32_t PM_WorldContents(const vec3 &point);
int32_t PM_HullPointContents(const clip_hull_t *hull, int32_t num, const vec3 &point);
bool PM_RecursiveHullCheck(const clip_hull_t *hull, int32_t num, float p1f, float p2f,
                           const vec3 &p1, const vec3 &p2, player_trace_t *trace);
// The box hull made solid from mins to maxs; valid until the next call.
const clip_hull_t *PM_BoxHull(const vec3 &mins, const vec3 &maxs);
int PM_ClipVelocity(const vec3 &in, const vec3 &normal, vec3 &out, float overbounce);

// The record and globals back to their start-up state (tests).
void PM_ResetState();
