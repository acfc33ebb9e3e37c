// Thrown and flying things (fly, toss, fly missile, bounce) and the water
// transition with its splash.
#include "progs/level_state.h"
#include "send/multicast.h"
#include "world/model.h"
#include "world/physics_internal.h"

namespace
{

constexpr float BOUNCE_OVERBOUNCE = 1.5f;
constexpr float BOUNCE_STOP_SPEED = 60; // a bounce slower than this upwards comes to rest
constexpr float FLOOR_NORMAL_Z = 0.7f;

void StartEntitySound(edict_t *e, const char *sample)
{
    SV_StartSound(e, 0, sample, DEFAULT_SOUND_VOLUME, DEFAULT_SOUND_ATTENUATION);
}

} // namespace

// Keeps water_type as the last known state and plays the splash only when e crosses between liquid
// and non-liquid.
void SV_WaterTransition(edict_t *e)
{
    int contents = SV_WorldContents(PhysVec(e, FIELD_ORIGIN));
    float &water_type = ED_Float(e, FIELD_WATER_TYPE);
    float &water_level = ED_Float(e, FIELD_WATER_LEVEL);
    if (water_type == 0) { // never set: take the current contents silently
        water_type = float(contents);
        water_level = 1;
        return;
    }
    // Liquids are at or below CONTENTS_WATER. Passing from one liquid to another updates the type
    // without a sound.
    if (contents <= CONTENTS_WATER) {
        if (water_type == CONTENTS_EMPTY) StartEntitySound(e, "misc/h2ohit1.wav");
        water_type = float(contents);
        water_level = 1;
    } else {
        if (water_type != CONTENTS_EMPTY) StartEntitySound(e, "misc/h2ohit1.wav");
        water_type = CONTENTS_EMPTY;
        water_level = float(contents);
    }
}

// Thinks, then moves in one shove and reacts to a single hit; time left after the hit is not used.
void SV_PhysicsToss(edict_t *e)
{
    if (!SV_RunThinks(e)) return;

    vec3 &velocity = PhysVec(e, FIELD_VELOCITY);
    if (velocity[2] > 0) SV_ClearFlag(e, FLAG_ONGROUND);
    // An entity at rest skips everything below, including the water check, until its upward speed
    // is positive or the flag is cleared.
    if (SV_HasFlag(e, FLAG_ONGROUND)) return;

    SV_ClampVelocity(e);
    int type = PhysInt(e, FIELD_MOVE_TYPE);
    if (type != MOVETYPE_FLY && type != MOVETYPE_FLYMISSILE) SV_ApplyGravity(e);

    float dt = float(host_frame_time);
    Vec_MulAdd(PhysVec(e, FIELD_ANGLES), dt, PhysVec(e, FIELD_ANGULAR_VELOCITY),
               PhysVec(e, FIELD_ANGLES));
    vec3 move;
    Vec_Scale(velocity, dt, move);
    trace_result_t trace = SV_ShoveEntity(e, move);
    // An unobstructed move ends here, so the water check runs only after a hit.
    if (trace.fraction == 1 || e->free) return;

    float overbounce = type == MOVETYPE_BOUNCE ? BOUNCE_OVERBOUNCE : 1.0f;
    // Input and output may be the same vector: the backoff is computed first, and each axis reads
    // only itself.
    SV_ClipVelocity(velocity, trace.plane_normal, velocity, overbounce);

    // On a flat floor a bouncer landing at -100 leaves at 50, below 60, and rests; one landing at
    // -200 leaves at 100 and keeps bouncing.
    if (trace.plane_normal[2] > FLOOR_NORMAL_Z &&
        (type != MOVETYPE_BOUNCE || velocity[2] < BOUNCE_STOP_SPEED)) {
        SV_SetFlag(e, FLAG_ONGROUND);
        SV_SetEntityRef(e, FIELD_GROUND_ENTITY, trace.ent ? trace.ent : sv.edicts);
        velocity = vec3{};
        PhysVec(e, FIELD_ANGULAR_VELOCITY) = vec3{};
    }
    SV_WaterTransition(e);
}
