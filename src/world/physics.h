// Entity physics: thinks and the movement types, frame by frame.
#pragma once

#include "common/vector_math.h"
#include "progs/edict.h"
#include "world/world.h"

// Movement types (the `move_type` field). edict.h names step, fly and push.
constexpr int MOVETYPE_NONE = 0;
constexpr int MOVETYPE_WALK = 3;
constexpr int MOVETYPE_TOSS = 6;
constexpr int MOVETYPE_NOCLIP = 8;
constexpr int MOVETYPE_FLYMISSILE = 9;
constexpr int MOVETYPE_BOUNCE = 10;

constexpr int FLAG_PARTIALGROUND = 1024;

constexpr int MAX_BUMPS = 4;
constexpr int MAX_CLIP_PLANES = 5;
constexpr float STOP_EPSILON = 0.1f;

struct move_vars_t {
    float gravity;
    float stop_speed;
    float max_speed;
    float spectator_max_speed;
    float accelerate;
    float air_accelerate;
    float water_accelerate;
    float friction;
    float water_friction;
    float entity_gravity;
};

extern move_vars_t move_vars;
extern double host_frame_time;
extern double physics_old_time;

void SV_PhysicsFrame();
// Seconds of real time until a physics frame would move the world (0 or
// below: the next frame does).
double SV_PhysicsDueIn();
void SV_Physics(edict_t *e);
void SV_RunNewMissile();
// 1, or 0 when the entity was freed by its think function.
int SV_RunThinks(edict_t *e);
// Blocked bits (1 floor, 2 wall/step); the step trace is filled when given.
int SV_FlyMove(edict_t *e, float time, trace_result_t *step_trace);
void SV_ClampVelocity(edict_t *e);
void SV_ApplyGravity(edict_t *e);
int SV_ClipVelocity(const vec3 &in, const vec3 &normal, vec3 &out, float overbounce);
trace_result_t SV_ShoveEntity(edict_t *e, const vec3 &move);
void SV_TouchPair(edict_t *e1, edict_t *e2);
void SV_WaterTransition(edict_t *e);
void SV_StartFrameCall();
void SV_CopyMoveVars();
// Moves a pusher and what it carries or shoves; 1 when the move succeeded.
int SV_PushBy(edict_t *pusher, const vec3 &move);
// Back to the start-up state (tests): physics_old_time 0, move_vars cleared.
void SV_ResetPhysics();
