// The physics frame: frame-time bounds, thinks, the movement-type dispatch,
// new missiles and the movement variables.
#include "console/server_variables.h"
#include "progs/level_state.h"
#include "sys/clock.h"
#include "sys/error.h"
#include "world/physics_internal.h"

move_vars_t move_vars;
double host_frame_time;
// The realtime of the last frame that ran. Calls that come too early leave it alone, so the
// waiting time adds up.
double physics_old_time;

namespace
{

constexpr int FIRST_NON_PLAYER_SLOT = 33;
constexpr double NEW_MISSILE_FRAME_TIME = 0.05;

void SV_PhysicsNone(edict_t *e)
{
    SV_RunThinks(e);
}

// Moves without collision: no clamping, gravity or touches.
void SV_PhysicsNoclip(edict_t *e)
{
    if (!SV_RunThinks(e)) return;
    float dt = float(host_frame_time);
    Vec_MulAdd(PhysVec(e, FIELD_ANGLES), dt, PhysVec(e, FIELD_ANGULAR_VELOCITY),
               PhysVec(e, FIELD_ANGLES));
    Vec_MulAdd(PhysVec(e, FIELD_ORIGIN), dt, PhysVec(e, FIELD_VELOCITY), PhysVec(e, FIELD_ORIGIN));
    SV_LinkEntity(e, false);
}

} // namespace

edict_t *SV_EntityFromRef(int32_t ref, const char *who)
{
    // A reference is a multiple of the record size: with size 100, 300 names entity 3 if
    // num_edicts is at least 4, and 250 is refused. The size is tested before it divides.
    if (ref < 0 || pr_edict_size <= 0 || ref % pr_edict_size != 0 ||
        ref / pr_edict_size >= sv.num_edicts)
        SV_Error("%s: bad entity reference", who);
    return EDICT_FROM_REF(ref);
}

void SV_CallProgram(int32_t function, edict_t *self, edict_t *other, float time)
{
    PR_GlobalFloat(GLOBAL_TIME) = time;
    PR_GlobalInt(GLOBAL_SELF) = REF_FROM_EDICT(self);
    PR_GlobalInt(GLOBAL_OTHER) = REF_FROM_EDICT(other);
    PR_ExecuteProgram(function);
}

void SV_StartFrameCall()
{
    SV_CallProgram(PR_GlobalInt(GLOBAL_START_FRAME_FN), sv.edicts, sv.edicts, float(sv.time));
}

int SV_RunThinks(edict_t *e)
{
    for (;;) {
        float t = ED_Float(e, FIELD_NEXT_THINK);
        // Due by the end of this frame: at sv.time 10 with a frame of 0.05, 10.03 runs now and
        // sees that time, 10.06 waits, and an overdue 9.9 sees 10.
        if (!(t > 0) || double(t) > sv.time + host_frame_time) return 1;
        if (double(t) < sv.time) t = float(sv.time);
        // Cleared before the call, since the function may set a new time; if that is due in this
        // frame too, the loop runs it again.
        ED_Float(e, FIELD_NEXT_THINK) = 0;
        SV_CallProgram(ED_Int(e, FIELD_THINK), e, sv.edicts, t);
        if (e->free) return 0;
    }
}

void SV_Physics(edict_t *e)
{
    float now = float(realtime);
    // An entity runs once per realtime value, so a missile already moved by SV_RunNewMissile is
    // skipped when the frame loop reaches its slot.
    if (ED_Float(e, FIELD_LAST_RUN_TIME) == now) return;
    ED_Float(e, FIELD_LAST_RUN_TIME) = now;

    int type = PhysInt(e, FIELD_MOVE_TYPE);
    switch (type) {
    case MOVETYPE_NONE:
        SV_PhysicsNone(e);
        break;
    case MOVETYPE_STEP:
        SV_PhysicsStep(e);
        break;
    case MOVETYPE_FLY:
    case MOVETYPE_TOSS:
    case MOVETYPE_FLYMISSILE:
    case MOVETYPE_BOUNCE:
        SV_PhysicsToss(e);
        break;
    case MOVETYPE_PUSH:
        SV_PhysicsPusher(e);
        break;
    case MOVETYPE_NOCLIP:
        SV_PhysicsNoclip(e);
        break;
    default:
        // MOVETYPE_WALK has no case and ends here too.
        SV_Error("SV_Physics: bad movetype %i", type);
    }
}

void SV_RunNewMissile()
{
    int32_t ref = PR_GlobalInt(GLOBAL_NEW_MISSILE);
    if (ref == 0) return;
    edict_t *e = SV_EntityFromRef(ref, "SV_RunNewMissile");
    host_frame_time = NEW_MISSILE_FRAME_TIME;
    // Cleared before the move, so that a missile named by a function run during it is not wiped
    // afterwards.
    PR_GlobalInt(GLOBAL_NEW_MISSILE) = 0;
    // A missile removed in the frame that made it is not moved: moving would
    // link a free record back into the world.
    if (!e->free) SV_Physics(e);
}

double SV_PhysicsDueIn()
{
    // With the last frame at 10.0, a minimum of 0.03 and realtime 10.01, 0.02 seconds remain.
    return physics_old_time + double(sv_mintic.value) - realtime;
}

void SV_PhysicsFrame()
{
    host_frame_time = realtime - physics_old_time;
    if (host_frame_time < double(sv_mintic.value)) return;
    if (host_frame_time > double(sv_maxtic.value)) host_frame_time = double(sv_maxtic.value);
    // Time beyond the cap is dropped, not made up later: 0.5 seconds with a cap of 0.1 moves the
    // world by 0.1.
    physics_old_time = realtime;
    PR_GlobalFloat(GLOBAL_FRAME_TIME) = float(host_frame_time);

    SV_StartFrameCall();

    // The count is read every time round: entities spawned meanwhile run this frame.
    for (int i = 0; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (e->free) continue;
        if (PR_GlobalFloat(GLOBAL_FORCE_RETOUCH) != 0) SV_LinkEntity(e, true);
        // Slots 1 to 32 are relinked when asked but not moved here; slot 0 does run.
        if (i > 0 && i < FIRST_NON_PLAYER_SLOT) continue;
        // An entity removed by a touch of the retouch pass is not moved: moving
        // would link the free record back into the world.
        if (!e->free) SV_Physics(e);
        // Called after each entity that had its turn, because the global holds only one missile
        // and the next entity could replace it.
        SV_RunNewMissile();
    }

    if (PR_GlobalFloat(GLOBAL_FORCE_RETOUCH) != 0) PR_GlobalFloat(GLOBAL_FORCE_RETOUCH) -= 1;
}

void SV_CopyMoveVars()
{
    // These are copies: a changed variable reaches move_vars only at the next call.
    move_vars.gravity = sv_gravity.value;
    move_vars.stop_speed = sv_stopspeed.value;
    move_vars.max_speed = sv_maxspeed.value;
    move_vars.spectator_max_speed = sv_spectatormaxspeed.value;
    move_vars.accelerate = sv_accelerate.value;
    move_vars.air_accelerate = sv_airaccelerate.value;
    move_vars.water_accelerate = sv_wateraccelerate.value;
    move_vars.friction = sv_friction.value;
    move_vars.water_friction = sv_waterfriction.value;
    move_vars.entity_gravity = 1.0f;
}

void SV_ResetPhysics()
{
    move_vars = move_vars_t{};
    host_frame_time = 0;
    physics_old_time = 0;
}
