// Monster stepping: steps that climb stairs and refuse ledges, the bottom
// support test, and the choice of a chase direction.
#include <cmath>
#include <cstdlib>

#include "progs/builtins.h"
#include "progs/level_state.h"
#include "world/monster_move.h"
#include "world/physics_internal.h"

namespace
{

constexpr float STEP_HEIGHT = 18;
constexpr float NO_DIRECTION = -1;
constexpr float DEGREES_TO_RADIANS = float(M_PI / 180);

trace_result_t TracePointDown(edict_t *e, const vec3 &start, float drop)
{
    vec3 stop = start;
    stop[2] -= drop;
    vec3 zero{};
    return SV_TraceBox(start, zero, zero, stop, MOVE_NO_MONSTERS, e);
}

edict_t *EnemyOf(edict_t *e)
{
    int32_t ref = ED_Int(e, FIELD_ENEMY);
    return ref ? SV_EntityFromRef(ref, "SV_StepMove") : nullptr;
}

// Flying and swimming monsters move straight, rising or sinking towards
// their enemy; two tries, the second without the height change.
int StepMoveFloating(edict_t *e, const vec3 &move, int relink)
{
    vec3 &origin = PhysVec(e, FIELD_ORIGIN);
    edict_t *enemy = EnemyOf(e);
    for (int attempt = 0; attempt < 2; attempt++) {
        vec3 new_origin;
        Vec_Add(origin, move, new_origin);
        if (attempt == 0 && enemy) {
            float dz = origin[2] - PhysVec(enemy, FIELD_ORIGIN)[2];
            if (dz > 40) new_origin[2] -= 8;
            if (dz < 30) new_origin[2] += 8;
        }
        trace_result_t trace = SV_TraceBox(origin, PhysVec(e, FIELD_MINS), PhysVec(e, FIELD_MAXS),
                                           new_origin, MOVE_NORMAL, e);
        if (trace.fraction == 1) {
            if (SV_HasFlag(e, FLAG_SWIM) && SV_WorldContents(trace.end_pos) == CONTENTS_EMPTY)
                return 0; // a swimmer may not leave the water
            origin = trace.end_pos;
            if (relink) SV_LinkEntity(e, true);
            return 1;
        }
        if (!enemy) return 0;
    }
    return 0;
}

// |(int)f| in 64 bits, where the most negative integer still has a magnitude.
int64_t TruncatedMagnitude(float f)
{
    return std::abs(int64_t(PR_FloatToInt(f)));
}

bool TryDirection(edict_t *e, float yaw, float distance, float turnaround)
{
    return yaw != NO_DIRECTION && yaw != turnaround && SV_StepInDirection(e, yaw, distance);
}

} // namespace

int SV_BottomSupported(edict_t *e)
{
    vec3 mins, maxs;
    Vec_Add(PhysVec(e, FIELD_ORIGIN), PhysVec(e, FIELD_MINS), mins);
    Vec_Add(PhysVec(e, FIELD_ORIGIN), PhysVec(e, FIELD_MAXS), maxs);

    // Quick test: solid world one unit below all four bottom corners.
    bool all_solid = true;
    for (int x = 0; x < 2 && all_solid; x++)
        for (int y = 0; y < 2 && all_solid; y++) {
            vec3 corner{{x ? maxs[0] : mins[0], y ? maxs[1] : mins[1], mins[2] - 1}};
            all_solid = SV_WorldContents(corner) == CONTENTS_SOLID;
        }
    if (all_solid) return 1;

    // Real test: ground below the middle, and no corner more than a step lower.
    vec3 start{{(mins[0] + maxs[0]) * 0.5f, (mins[1] + maxs[1]) * 0.5f, mins[2]}};
    trace_result_t trace = TracePointDown(e, start, 2 * STEP_HEIGHT);
    if (trace.fraction == 1) return 0;
    float mid = trace.end_pos[2];
    for (int x = 0; x < 2; x++)
        for (int y = 0; y < 2; y++) {
            start[0] = x ? maxs[0] : mins[0];
            start[1] = y ? maxs[1] : mins[1];
            trace = TracePointDown(e, start, 2 * STEP_HEIGHT);
            if (trace.fraction == 1 || mid - trace.end_pos[2] > STEP_HEIGHT) return 0;
        }
    return 1;
}

int SV_StepMove(edict_t *e, const vec3 &move, int relink)
{
    if (SV_HasFlag(e, FLAG_SWIM | FLAG_FLY)) return StepMoveFloating(e, move, relink);

    vec3 &origin = PhysVec(e, FIELD_ORIGIN);
    const vec3 &mins = PhysVec(e, FIELD_MINS);
    const vec3 &maxs = PhysVec(e, FIELD_MAXS);
    const vec3 old_origin = origin;

    vec3 new_origin, end;
    Vec_Add(origin, move, new_origin);
    new_origin[2] += STEP_HEIGHT;
    end = new_origin;
    end[2] -= 2 * STEP_HEIGHT;

    trace_result_t trace = SV_TraceBox(new_origin, mins, maxs, end, MOVE_NORMAL, e);
    if (trace.all_solid) return 0;
    if (trace.start_solid) { // no room a step up: try at the same height
        new_origin[2] -= STEP_HEIGHT;
        trace = SV_TraceBox(new_origin, mins, maxs, end, MOVE_NORMAL, e);
        if (trace.all_solid || trace.start_solid) return 0;
    }

    if (trace.fraction == 1) {                            // no ground within a step below
        if (!SV_HasFlag(e, FLAG_PARTIALGROUND)) return 0; // does not walk off an edge
        Vec_Add(origin, move, origin);
        if (relink) SV_LinkEntity(e, true);
        SV_ClearFlag(e, FLAG_ONGROUND);
        return 1; // falls
    }

    origin = trace.end_pos;
    if (!SV_BottomSupported(e)) {
        if (SV_HasFlag(e, FLAG_PARTIALGROUND)) { // keeps trying to get back onto ground
            if (relink) SV_LinkEntity(e, true);
            return 1;
        }
        origin = old_origin;
        return 0;
    }

    SV_ClearFlag(e, FLAG_PARTIALGROUND);
    SV_SetEntityRef(e, FIELD_GROUND_ENTITY, trace.ent ? trace.ent : sv.edicts);
    if (relink) SV_LinkEntity(e, true);
    return 1;
}

int SV_StepInDirection(edict_t *e, float yaw, float distance)
{
    ED_Float(e, FIELD_IDEAL_YAW) = yaw;
    PF_change_yaw();

    float radians = yaw * DEGREES_TO_RADIANS;
    vec3 move{{std::cos(radians) * distance, std::sin(radians) * distance, 0}};
    const vec3 old_origin = PhysVec(e, FIELD_ORIGIN);
    if (SV_StepMove(e, move, 0)) {
        float delta = PhysVec(e, FIELD_ANGLES)[YAW] - ED_Float(e, FIELD_IDEAL_YAW);
        if (delta > 45 && delta < 315) // turned, but not yet facing close enough to step
            PhysVec(e, FIELD_ORIGIN) = old_origin;
        SV_LinkEntity(e, true);
        return 1;
    }
    SV_LinkEntity(e, true);
    return 0;
}

void SV_PickChaseDirection(edict_t *e, edict_t *goal, float distance)
{
    // 64 bits: a yaw beyond the integer range saturates, and times 45 it must not overflow.
    float old_dir =
        Angle_Mod(float(int64_t(PR_FloatToInt(ED_Float(e, FIELD_IDEAL_YAW) * (1.0f / 45))) * 45));
    float turnaround = Angle_Mod(old_dir - 180);

    float dx = PhysVec(goal, FIELD_ORIGIN)[0] - PhysVec(e, FIELD_ORIGIN)[0];
    float dy = PhysVec(goal, FIELD_ORIGIN)[1] - PhysVec(e, FIELD_ORIGIN)[1];
    float d1 = dx > 10 ? 0 : dx < -10 ? 180 : NO_DIRECTION;
    float d2 = dy > 10 ? 90 : dy < -10 ? 270 : NO_DIRECTION;

    if (d1 != NO_DIRECTION && d2 != NO_DIRECTION) { // the diagonal first
        float diagonal = d1 == 0 ? (d2 == 90 ? 45 : 315) : (d2 == 90 ? 135 : 215);
        if (diagonal != turnaround && SV_StepInDirection(e, diagonal, distance)) return;
    }

    if ((std::rand() & 1) || TruncatedMagnitude(dy) > TruncatedMagnitude(dx)) {
        float t = d1;
        d1 = d2;
        d2 = t;
    }
    if (TryDirection(e, d1, distance, turnaround)) return;
    if (TryDirection(e, d2, distance, turnaround)) return;

    // The old and the turnaround directions come from Angle_Mod: always set.
    if (SV_StepInDirection(e, old_dir, distance)) return;

    if (std::rand() & 1) {
        for (int yaw = 0; yaw <= 315; yaw += 45)
            if (TryDirection(e, float(yaw), distance, turnaround)) return;
    } else {
        for (int yaw = 315; yaw >= 0; yaw -= 45)
            if (TryDirection(e, float(yaw), distance, turnaround)) return;
    }

    if (SV_StepInDirection(e, turnaround, distance)) return;

    ED_Float(e, FIELD_IDEAL_YAW) = old_dir; // nothing worked
    if (!SV_BottomSupported(e)) SV_MarkPartialGround(e);
}

int SV_WithinReach(edict_t *e, edict_t *goal, float distance)
{
    const vec3 &e_min = PhysVec(e, FIELD_ABS_MIN);
    const vec3 &e_max = PhysVec(e, FIELD_ABS_MAX);
    const vec3 &g_min = PhysVec(goal, FIELD_ABS_MIN);
    const vec3 &g_max = PhysVec(goal, FIELD_ABS_MAX);
    for (int i = 0; i < 3; i++) {
        if (g_min[i] > e_max[i] + distance) return 0;
        if (g_max[i] < e_min[i] - distance) return 0;
    }
    return 1;
}

void SV_MarkPartialGround(edict_t *e)
{
    SV_SetFlag(e, FLAG_PARTIALGROUND);
}
