// Builtins that move monsters and items: walking, turning, chasing a goal
// and settling on the floor.
#include <cmath>
#include <cstdlib>

#include "progs/builtins.h"
#include "progs/builtins_internal.h"
#include "world/monster_move.h"
#include "world/world.h"

namespace
{

// Lets the game program move its monsters: steps along a yaw, drops to the floor, turns toward an
// ideal yaw and chases a goal entity. Apart from the check for support below, which takes an
// entity argument, the builtins act on the program's self. Walking and chasing both refuse to
// start unless a flying, swimming or on-ground flag is set, and a successful drop to the floor
// sets the last of these.
bool CanMove(edict_t *e)
{
    return PF_EntInt(e, FIELD_FLAGS) & (FLAG_FLY | FLAG_SWIM | FLAG_ONGROUND);
}

} // namespace

void PF_walk_move()
{
    edict_t *self = PF_Self();
    float yaw = PF_Float(0) * float(M_PI * 2 / 360);
    float distance = PF_Float(1);
    if (!CanMove(self)) {
        PF_ReturnFloat(0);
        return;
    }
    // Yaw 90 with distance 16 gives a move of about (0, 16, 0).
    vec3 move{{std::cos(yaw) * distance, std::sin(yaw) * distance, 0}};
    // The step may run touch functions, which change both.
    program_function_t *function = pr_current_function;
    int32_t self_ref = pr_globals[GLOBAL_SELF].i;
    int moved = SV_StepMove(self, move, 1);
    pr_current_function = function;
    pr_globals[GLOBAL_SELF].i = self_ref;
    PF_ReturnFloat(float(moved));
}

void PF_drop_to_floor()
{
    edict_t *self = PF_Self();
    vec3 origin = PF_EntVec(self, FIELD_ORIGIN);
    vec3 end = origin;
    end[2] -= 256;
    trace_result_t trace = SV_TraceBox(origin, PF_EntVec(self, FIELD_MINS),
                                       PF_EntVec(self, FIELD_MAXS), end, MOVE_NORMAL, self);
    // Fraction 1 means nothing was hit within the 256 units; in either case the entity stays where
    // it was.
    if (trace.fraction == 1 || trace.all_solid) {
        PF_ReturnFloat(0);
        return;
    }
    PF_EntVec(self, FIELD_ORIGIN) = trace.end_pos;
    SV_LinkEntity(self, false);
    ED_Float(self, FIELD_FLAGS) = float(PF_EntInt(self, FIELD_FLAGS) | FLAG_ONGROUND);
    ED_Int(self, FIELD_GROUND_ENTITY) = trace.ent ? REF_FROM_EDICT(trace.ent) : 0;
    PF_ReturnFloat(1);
}

void PF_check_bottom()
{
    PF_ReturnFloat(SV_BottomSupported(PF_Entity(0)) ? 1.0f : 0.0f);
}

void PF_change_yaw()
{
    edict_t *self = PF_Self();
    float current = Angle_Mod(PF_EntVec(self, FIELD_ANGLES)[YAW]);
    float ideal = ED_Float(self, FIELD_IDEAL_YAW);
    float speed = ED_Float(self, FIELD_YAW_SPEED);
    if (current == ideal) return;
    float move = ideal - current;
    // Takes the shorter way round: from 350 to 10 the difference of -340 becomes +20, and a speed
    // of 15 then limits the turn to 15, ending at about 5.
    if (ideal > current) {
        if (move >= 180) move -= 360;
    } else {
        if (move <= -180) move += 360;
    }
    if (move > 0) {
        if (move > speed) move = speed;
    } else {
        if (move < -speed) move = -speed;
    }
    PF_EntVec(self, FIELD_ANGLES)[YAW] = Angle_Mod(current + move);
}

void PF_move_to_goal()
{
    edict_t *self = PF_Self();
    edict_t *goal = EDICT_NUM(PF_EntityNumberOfRef(ED_Int(self, FIELD_GOAL_ENTITY)));
    float distance = PF_Float(0);
    PF_ReturnFloat(0);
    if (!CanMove(self)) return;
    if (ED_Int(self, FIELD_ENEMY) != 0 && SV_WithinReach(self, goal, distance)) return;
    // One time in four the monster does not try its current heading first.
    if ((std::rand() & 3) != 1 &&
        SV_StepInDirection(self, ED_Float(self, FIELD_IDEAL_YAW), distance))
        return;
    // Reached when the random draw skipped the current heading or the step along it failed.
    SV_PickChaseDirection(self, goal, distance);
}
