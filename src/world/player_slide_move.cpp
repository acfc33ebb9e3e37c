// Sliding along walls and stepping up stairs.
#include "world/physics.h"
#include "world/player_move_internal.h"

namespace
{

constexpr int PM_MAX_BUMPS = 4;
constexpr int PM_MAX_CLIP_PLANES = 5;

// The velocity left after hitting the planes so far: the base velocity
// clipped against the first plane that keeps it along (or away from) every
// other one, else slid along the crease of exactly two planes. False when the
// player must stop. Each clip is written straight into the velocity, so the
// crease is measured against the last one tried.
bool ClipToPlanes(const vec3 &base, const vec3 *planes, int count, vec3 &velocity)
{
    for (int i = 0; i < count; i++) {
        PM_ClipVelocity(base, planes[i], velocity, 1);
        int j = 0;
        while (j < count && (j == i || Vec_Dot(velocity, planes[j]) >= 0))
            j++;
        if (j == count) return true;
    }
    if (count != 2) return false;
    vec3 dir;
    Vec_Cross(planes[0], planes[1], dir);
    Vec_Scale(dir, Vec_Dot(dir, velocity), velocity);
    return true;
}

float HorizontalDistanceSquared(const vec3 &a, const vec3 &b)
{
    float dx = a[0] - b[0], dy = a[1] - b[1];
    return dx * dx + dy * dy;
}

} // namespace

int PM_ClipVelocity(const vec3 &in, const vec3 &normal, vec3 &out, float overbounce)
{
    return SV_ClipVelocity(in, normal, out, overbounce);
}

int PM_SlideMove()
{
    vec3 &origin = player_move.origin;
    vec3 &velocity = player_move.velocity;
    const vec3 primal_velocity = velocity;
    vec3 planes[PM_MAX_CLIP_PLANES];
    int plane_count = 0;
    int blocked = 0;
    float time_left = pm_frame_time;

    for (int bump = 0; bump < PM_MAX_BUMPS; bump++) {
        vec3 end;
        Vec_MulAdd(origin, time_left, velocity, end);
        player_trace_t trace = PM_TraceBox(origin, end);
        if (trace.start_solid || trace.all_solid) { // trapped inside a solid
            velocity = vec3{};
            return 3;
        }
        if (trace.fraction > 0) { // covered some distance
            origin = trace.end_pos;
            plane_count = 0;
        }
        if (trace.fraction == 1) break;

        PM_AddTouch(trace.ent);
        if (trace.plane_normal[2] > PM_GROUND_NORMAL_Z) blocked |= 1; // floor
        if (trace.plane_normal[2] == 0) blocked |= 2;                 // wall or step
        time_left -= time_left * trace.fraction;

        if (plane_count >= PM_MAX_CLIP_PLANES) {
            velocity = vec3{};
            break;
        }
        planes[plane_count++] = trace.plane_normal;
        // Stop dead rather than oscillate in a corner.
        if (!ClipToPlanes(primal_velocity, planes, plane_count, velocity) ||
            Vec_Dot(velocity, primal_velocity) <= 0) {
            velocity = vec3{};
            break;
        }
    }
    if (player_move.water_jump_time != 0) velocity = primal_velocity;
    return blocked;
}

void PM_StepSlideMove()
{
    vec3 &origin = player_move.origin;
    vec3 &velocity = player_move.velocity;
    velocity[2] = 0;
    if (velocity[0] == 0 && velocity[1] == 0) return;

    vec3 dest = origin;
    dest[0] += velocity[0] * pm_frame_time;
    dest[1] += velocity[1] * pm_frame_time;
    player_trace_t trace = PM_TraceBox(origin, dest);
    if (trace.fraction == 1) {
        origin = trace.end_pos;
        return;
    }

    const vec3 start_origin = origin, start_velocity = velocity;
    PM_SlideMove();
    const vec3 down_origin = origin, down_velocity = velocity;
    origin = start_origin;
    velocity = start_velocity;

    dest = origin;
    dest[2] += PM_STEP_SIZE;
    trace = PM_TraceBox(origin, dest);
    if (!trace.start_solid) origin = trace.end_pos;
    PM_SlideMove();

    dest = origin;
    dest[2] -= PM_STEP_SIZE;
    trace = PM_TraceBox(origin, dest);
    if (!PM_IsGroundNormal(trace.plane_normal[2])) { // no ground to step down onto
        origin = down_origin;
        velocity = down_velocity;
        return;
    }
    if (!trace.start_solid) origin = trace.end_pos;

    if (HorizontalDistanceSquared(down_origin, start_origin) >
        HorizontalDistanceSquared(origin, start_origin)) {
        origin = down_origin;
        velocity = down_velocity;
    } else {
        velocity[2] = down_velocity[2];
    }
}
