// Monsters between their steps: they fall when nothing holds them up and
// think on time.
#include "send/multicast.h"
#include "world/physics_internal.h"

void SV_PhysicsStep(edict_t *e)
{
    if (!SV_HasFlag(e, FLAG_ONGROUND | FLAG_FLY | FLAG_SWIM)) {
        bool falling_fast = PhysVec(e, FIELD_VELOCITY)[2] < move_vars.gravity * -0.1f;
        SV_ApplyGravity(e);
        SV_ClampVelocity(e);
        SV_FlyMove(e, float(host_frame_time), nullptr);
        SV_LinkEntity(e, true);
        // A monster removed by a touch on the way down is not processed further.
        if (e->free) return;
        if (SV_HasFlag(e, FLAG_ONGROUND) && falling_fast)
            SV_StartSound(e, 0, "demon/dland2.wav", DEFAULT_SOUND_VOLUME,
                          DEFAULT_SOUND_ATTENUATION);
    }
    // One removed by its own think makes no splash at the freed record's origin.
    if (!SV_RunThinks(e)) return;
    SV_WaterTransition(e);
}
