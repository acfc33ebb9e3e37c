// The level's sign-on data: a series of buffers that connecting clients
// receive whole, and the entity baselines written into them.
#include "clients/server_static.h"
#include "common/wire.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/message_codes.h"
#include "sys/error.h"

namespace
{

// Gives entities their baseline, the state stored in the entity and sent at sign-on.
// SV_CreateBaseline walks the entities by number, fills each baseline, lets SV_FlushSignon open a
// new buffer if the current one is nearly full, and only then writes the message. That order keeps
// a message whole within one buffer, as long as it fits in SIGNON_FLUSH_ROOM.
void SV_FillBaseline(edict_t *e, int number)
{
    entity_snapshot_t &base = e->baseline;
    for (int k = 0; k < 3; k++) {
        base.origin[k] = ED_Vector(e, FIELD_ORIGIN)[k];
        base.angles[k] = ED_Vector(e, FIELD_ANGLES)[k];
    }
    base.frame = PR_FloatToInt(ED_Float(e, FIELD_FRAME));
    base.skin = PR_FloatToInt(ED_Float(e, FIELD_SKIN));
    // Player slots get the player model and their own number as colormap, whatever their model
    // field holds.
    if (number >= 1 && number <= MAX_CLIENTS) {
        base.colormap = number;
        base.model_index = SV_ModelIndex("progs/player.mdl");
    } else {
        base.colormap = 0;
        base.model_index = SV_ModelIndex(PR_StringAt(ED_Int(e, FIELD_MODEL)));
    }
}

void SV_WriteBaseline(const edict_t *e, int number)
{
    const entity_snapshot_t &base = e->baseline;
    MSG_WriteByte(&sv.signon, server_baseline);
    MSG_WriteShort(&sv.signon, number);
    MSG_WriteByte(&sv.signon, base.model_index);
    MSG_WriteByte(&sv.signon, base.frame);
    MSG_WriteByte(&sv.signon, base.colormap);
    MSG_WriteByte(&sv.signon, base.skin);
    for (int k = 0; k < 3; k++) {
        MSG_WriteCoord(&sv.signon, base.origin[k]);
        MSG_WriteAngle(&sv.signon, base.angles[k]);
    }
}

} // namespace

void SV_FlushSignon()
{
    if (sv.signon.cursize < sv.signon.max_size - SIGNON_FLUSH_ROOM) return;
    // Seven buffers at most are filled; the eighth is never opened.
    if (sv.num_signon_buffers == MAX_SIGNON_BUFFERS - 1)
        SV_Error("sv.num_signon_buffers == MAX_SIGNON_BUFFERS-1");

    // With one buffer in use, this records size 0, opens buffer 1 and raises the count to 2. The
    // size of the buffer still open is not recorded here.
    sv.signon_buffer_size[sv.num_signon_buffers - 1] = sv.signon.cursize;
    sv.signon.data = sv.signon_buffers[sv.num_signon_buffers];
    sv.signon.cursize = 0;
    sv.num_signon_buffers++;
}

void SV_CreateBaseline()
{
    for (int number = 0; number < sv.num_edicts; number++) {
        edict_t *e = EDICT_NUM(number);
        if (e->free) continue;
        // Beyond the player slots, an entity without a model gets no baseline; the world and
        // player slots skip this test.
        if (number > MAX_CLIENTS && ED_Float(e, FIELD_MODEL_INDEX) == 0) continue;
        SV_FillBaseline(e, number);
        SV_FlushSignon();
        SV_WriteBaseline(e, number);
    }
}
