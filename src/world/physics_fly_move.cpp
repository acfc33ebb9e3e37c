// Sliding moves and their steps: velocity clipping, gravity, the per-axis
// speed limit, shoves and touch pairs.
#include <cstring>

#include "console/server_variables.h"
#include "progs/level_state.h"
#include "sys/error.h"
#include "sys/print.h"
#include "world/physics_internal.h"

namespace
{

// True for NaN and the infinities: all eight exponent bits set.
bool IsNanOrInfinite(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return (bits & 0x7f800000u) == 0x7f800000u;
}

const char *ClassnameText(edict_t *e)
{
    const char *name = PR_StringAtOrNull(ED_Int(e, FIELD_CLASSNAME));
    return name ? name : "";
}

// The base velocity clipped against the first plane that leaves it running
// along (or away from) every other plane; false when there is none.
bool ClipAgainstPlanes(const vec3 &base, const vec3 *planes, int count, vec3 &out)
{
    for (int i = 0; i < count; i++) {
        // Each try starts again from base and overwrites out, so out is meaningful only when the
        // result is true.
        SV_ClipVelocity(base, planes[i], out, 1);
        int j = 0;
        // The plane just clipped against is left out, as rounding can leave a tiny negative
        // product with it. With a single plane the result is therefore always true.
        for (; j < count; j++)
            if (j != i && Vec_Dot(out, planes[j]) < 0) break;
        if (j == count) return true;
    }
    return false;
}

} // namespace

void SV_ClampVelocity(edict_t *e)
{
    vec3 &velocity = PhysVec(e, FIELD_VELOCITY);
    vec3 &origin = PhysVec(e, FIELD_ORIGIN);
    float limit = sv_maxvelocity.value;
    for (int i = 0; i < 3; i++) {
        // This must come before the limit: comparisons with NaN are false, so a NaN would pass
        // both. An infinite speed becomes 0 here, not the limit.
        if (IsNanOrInfinite(velocity[i])) {
            Con_Print("Got a NaN velocity on %s\n", ClassnameText(e));
            velocity[i] = 0;
        }
        if (IsNanOrInfinite(origin[i])) {
            Con_Print("Got a NaN origin on %s\n", ClassnameText(e));
            origin[i] = 0;
        }
        // The limit holds per axis, so the length of the whole vector can exceed it.
        if (velocity[i] > limit)
            velocity[i] = limit;
        else if (velocity[i] < -limit)
            velocity[i] = -limit;
    }
}

void SV_ApplyGravity(edict_t *e)
{
    PhysVec(e, FIELD_VELOCITY)[2] -= float(double(move_vars.gravity) * host_frame_time);
}

int SV_ClipVelocity(const vec3 &in, const vec3 &normal, vec3 &out, float overbounce)
{
    int blocked = 0;
    if (normal[2] > 0) blocked |= 1;  // floor
    if (normal[2] == 0) blocked |= 2; // wall or step
    // With in (100, 0, -50) and normal (0, 0, 1), overbounce 1 gives backoff -50 and out (100, 0,
    // 0), a slide; 1.5 gives -75 and out (100, 0, 25), a bounce.
    float backoff = Vec_Dot(in, normal) * overbounce;
    for (int i = 0; i < 3; i++) {
        float change = normal[i] * backoff;
        out[i] = in[i] - change;
        if (out[i] > -STOP_EPSILON && out[i] < STOP_EPSILON) out[i] = 0;
    }
    return blocked;
}

void SV_TouchPair(edict_t *e1, edict_t *e2)
{
    // SV_CallProgram overwrites both globals, so they are saved here for whoever called; the time
    // global is not put back.
    int32_t old_self = PR_GlobalInt(GLOBAL_SELF);
    int32_t old_other = PR_GlobalInt(GLOBAL_OTHER);
    float now = float(sv.time);
    PR_GlobalFloat(GLOBAL_TIME) = now; // set even when neither side has a touch function
    if (ED_Int(e1, FIELD_TOUCH) && ED_Float(e1, FIELD_SOLID) != SOLID_NOT)
        SV_CallProgram(ED_Int(e1, FIELD_TOUCH), e1, e2, now);
    // Read only after the first function has run, so what that function changed on e2 counts.
    if (ED_Int(e2, FIELD_TOUCH) && ED_Float(e2, FIELD_SOLID) != SOLID_NOT)
        SV_CallProgram(ED_Int(e2, FIELD_TOUCH), e2, e1, now);
    PR_GlobalInt(GLOBAL_SELF) = old_self;
    PR_GlobalInt(GLOBAL_OTHER) = old_other;
}

trace_result_t SV_ShoveEntity(edict_t *e, const vec3 &move)
{
    vec3 &origin = PhysVec(e, FIELD_ORIGIN);
    vec3 end;
    Vec_Add(origin, move, end);

    int kind = MOVE_NORMAL;
    int solid = PhysInt(e, FIELD_SOLID);
    if (PhysInt(e, FIELD_MOVE_TYPE) == MOVETYPE_FLYMISSILE)
        kind = MOVE_MISSILE;
    else if (solid == SOLID_TRIGGER || solid == SOLID_NOT)
        kind = MOVE_NO_MONSTERS;

    trace_result_t trace =
        SV_TraceBox(origin, PhysVec(e, FIELD_MINS), PhysVec(e, FIELD_MAXS), end, kind, e);
    // The entity stands at its new place before the link and the touch. Either can run program
    // code that frees it, so callers check e->free before using it again.
    origin = trace.end_pos;
    SV_LinkEntity(e, true);
    if (trace.ent) SV_TouchPair(e, trace.ent);
    return trace;
}

int SV_FlyMove(edict_t *e, float time, trace_result_t *step_trace)
{
    vec3 &origin = PhysVec(e, FIELD_ORIGIN);
    vec3 &velocity = PhysVec(e, FIELD_VELOCITY);
    const vec3 primal_velocity = velocity;
    // The velocity at the last place where the move got ahead. Clipping starts from it, so planes
    // met at one spot are judged against the same velocity, not an already bent one.
    vec3 base_velocity = velocity;
    vec3 planes[MAX_CLIP_PLANES];
    int plane_count = 0;
    int blocked = 0;
    float time_left = time;

    for (int bump = 0; bump < MAX_BUMPS; bump++) {
        vec3 end;
        Vec_MulAdd(origin, time_left, velocity, end);
        trace_result_t trace = SV_TraceBox(origin, PhysVec(e, FIELD_MINS), PhysVec(e, FIELD_MAXS),
                                           end, MOVE_NORMAL, e);
        if (trace.all_solid) { // trapped inside another solid
            velocity = vec3{};
            return 3;
        }
        // Planes gathered at the former place no longer bind; at fraction 0 they are kept, as the
        // entity still stands against them.
        if (trace.fraction > 0) { // covered some distance
            origin = trace.end_pos;
            base_velocity = velocity;
            plane_count = 0;
        }
        if (trace.fraction == 1) break;
        if (!trace.ent) SV_Error("SV_FlyMove: !trace.ent");

        // A normal with z above 0.7 tilts less than about 46 degrees from level. The floor bit is
        // set whatever was hit, but only a SOLID_BSP entity becomes the ground.
        if (trace.plane_normal[2] > 0.7f) {
            blocked |= 1;
            if (ED_Float(trace.ent, FIELD_SOLID) == SOLID_BSP) {
                SV_SetFlag(e, FLAG_ONGROUND);
                SV_SetEntityRef(e, FIELD_GROUND_ENTITY, trace.ent);
            }
        }
        if (trace.plane_normal[2] == 0) {
            blocked |= 2;
            if (step_trace) *step_trace = trace;
        }

        SV_TouchPair(e, trace.ent);
        // The touch may have freed e; leaving here keeps the clipped velocity from being written
        // to a free record.
        if (e->free) break;

        time_left -= time_left * trace.fraction;

        if (plane_count >= MAX_CLIP_PLANES) { // cannot happen with four bumps, kept as a guard
            velocity = vec3{};
            return 3;
        }
        planes[plane_count++] = trace.plane_normal;

        vec3 clipped;
        if (ClipAgainstPlanes(base_velocity, planes, plane_count, clipped)) {
            velocity = clipped;
        } else if (plane_count == 2) { // slide along the crease of the two planes
            // Walls facing (1, 0, 0) and (0, 1, 0) give dir (0, 0, 1), so a velocity of (0, -50,
            // -20) becomes (0, 0, -20).
            vec3 dir;
            Vec_Cross(planes[0], planes[1], dir);
            Vec_Scale(dir, Vec_Dot(dir, velocity), velocity);
        } else {
            // Reached only with three or more planes, since one plane can always be clipped
            // against and two have a crease.
            velocity = vec3{};
            return 7;
        }

        // Turned back against the first direction: stop dead rather than
        // oscillate in a corner.
        if (Vec_Dot(velocity, primal_velocity) <= 0) {
            velocity = vec3{};
            return blocked;
        }
    }
    return blocked;
}
