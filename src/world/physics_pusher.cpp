// Pushers: moving platforms and doors that carry what stands on them and
// shove what is in their way, on their own clock.
#include "progs/level_state.h"
#include "world/physics_internal.h"

namespace
{

struct moved_entity_t {
    edict_t *e;
    vec3 origin; // where it was before the push
};

// A pusher that moved less than this (length of the displacement) in its
// think function is left where the think put it.
constexpr float PUSHER_THINK_MOVE_EPSILON = 1.0f / 64;

bool BoxesOverlap(edict_t *e, const vec3 &mins, const vec3 &maxs)
{
    const vec3 &abs_min = PhysVec(e, FIELD_ABS_MIN);
    const vec3 &abs_max = PhysVec(e, FIELD_ABS_MAX);
    for (int i = 0; i < 3; i++)
        if (abs_min[i] >= maxs[i] || abs_max[i] <= mins[i]) return false;
    return true;
}

bool StandsOn(edict_t *e, edict_t *pusher)
{
    return SV_HasFlag(e, FLAG_ONGROUND) && ED_Int(e, FIELD_GROUND_ENTITY) == REF_FROM_EDICT(pusher);
}

bool TakesPartInPush(edict_t *e)
{
    if (e->free) return false;
    int type = PhysInt(e, FIELD_MOVE_TYPE);
    return type != MOVETYPE_PUSH && type != MOVETYPE_NONE && type != MOVETYPE_NOCLIP;
}

void MoveOrigin(edict_t *e, const vec3 &move, float sign)
{
    Vec_MulAdd(PhysVec(e, FIELD_ORIGIN), sign, move, PhysVec(e, FIELD_ORIGIN));
}

// The pusher could not move: everything goes back where it was.
void UndoPush(edict_t *pusher, const vec3 &pusher_origin, edict_t *blocker, moved_entity_t *moved,
              int moved_count)
{
    PhysVec(pusher, FIELD_ORIGIN) = pusher_origin;
    SV_LinkEntity(pusher, false);
    if (ED_Int(pusher, FIELD_BLOCKED))
        SV_CallProgram(ED_Int(pusher, FIELD_BLOCKED), pusher, blocker, PR_GlobalFloat(GLOBAL_TIME));
    for (int i = 0; i < moved_count; i++) {
        PhysVec(moved[i].e, FIELD_ORIGIN) = moved[i].origin;
        SV_LinkEntity(moved[i].e, false); // a record freed by the blocked function stays out
    }
}

} // namespace

int SV_PushBy(edict_t *pusher, const vec3 &move)
{
    vec3 mins, maxs;
    Vec_Add(PhysVec(pusher, FIELD_ABS_MIN), move, mins);
    Vec_Add(PhysVec(pusher, FIELD_ABS_MAX), move, maxs);
    const vec3 pusher_origin = PhysVec(pusher, FIELD_ORIGIN);
    MoveOrigin(pusher, move, 1);
    SV_LinkEntity(pusher, false);

    // One entry per entity slot at most; kept on the stack so that a blocked
    // function that moves another pusher has a list of its own.
    moved_entity_t moved[MAX_EDICTS];
    int moved_count = 0;

    for (int n = 1; n < sv.num_edicts; n++) {
        edict_t *check = EDICT_NUM(n);
        if (!TakesPartInPush(check)) continue;

        ED_Float(pusher, FIELD_SOLID) = SOLID_NOT;
        edict_t *stuck = SV_EntityStuck(check);
        ED_Float(pusher, FIELD_SOLID) = SOLID_BSP;
        if (stuck) continue; // stuck in something else anyway

        if (!StandsOn(check, pusher) &&
            (!BoxesOverlap(check, mins, maxs) || !SV_EntityStuck(check)))
            continue;

        moved[moved_count++] = {check, PhysVec(check, FIELD_ORIGIN)};
        MoveOrigin(check, move, 1);
        if (!SV_EntityStuck(check)) {
            SV_LinkEntity(check, false);
            continue;
        }

        MoveOrigin(check, move, -1); // left behind: fine if the pusher no longer overlaps it
        if (!SV_EntityStuck(check)) {
            moved_count--;
            continue;
        }

        if (PhysVec(check, FIELD_MINS)[0] == PhysVec(check, FIELD_MAXS)[0]) { // a point entity
            SV_LinkEntity(check, false);
            continue;
        }
        int solid = PhysInt(check, FIELD_SOLID);
        if (solid == SOLID_NOT || solid == SOLID_TRIGGER) { // a corpse: squeezed to a point
            vec3 &check_mins = PhysVec(check, FIELD_MINS);
            check_mins[0] = 0;
            check_mins[1] = 0;
            PhysVec(check, FIELD_MAXS) = check_mins;
            SV_LinkEntity(check, false);
            continue;
        }

        UndoPush(pusher, pusher_origin, check, moved, moved_count);
        return 0;
    }
    return 1;
}

void SV_PhysicsPusher(edict_t *e)
{
    float old_local_time = ED_Float(e, FIELD_LOCAL_TIME);
    float think_time = ED_Float(e, FIELD_NEXT_THINK);
    float frame_time = float(host_frame_time);
    float move_time = frame_time;
    if (think_time < old_local_time + frame_time) {
        move_time = think_time - old_local_time;
        if (move_time < 0) move_time = 0;
    }

    const vec3 &velocity = PhysVec(e, FIELD_VELOCITY);
    if (move_time != 0) {
        if (velocity[0] != 0 || velocity[1] != 0 || velocity[2] != 0) {
            vec3 move;
            Vec_Scale(velocity, move_time, move);
            if (SV_PushBy(e, move)) ED_Float(e, FIELD_LOCAL_TIME) += move_time;
        } else {
            ED_Float(e, FIELD_LOCAL_TIME) += move_time;
        }
    }
    if (e->free) return; // removed by its blocked function

    if (think_time > old_local_time && think_time <= ED_Float(e, FIELD_LOCAL_TIME)) {
        const vec3 old_origin = PhysVec(e, FIELD_ORIGIN);
        ED_Float(e, FIELD_NEXT_THINK) = 0;
        SV_CallProgram(ED_Int(e, FIELD_THINK), e, sv.edicts, float(sv.time));
        if (e->free) return;

        vec3 displacement;
        Vec_Subtract(PhysVec(e, FIELD_ORIGIN), old_origin, displacement);
        if (Vec_Length(displacement) > PUSHER_THINK_MOVE_EPSILON) {
            PhysVec(e, FIELD_ORIGIN) = old_origin;
            SV_PushBy(e, displacement);
        }
    }
}
