// The edict table: numbers and references, allocation, freeing, clearing.
#include <cstring>

#include "common/hunk.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "sys/error.h"
#include "sys/print.h"
#include "world/world.h"

int32_t pr_edict_size;

namespace
{

// Slots freed in the first seconds of a level are reused at once; later ones
// only after this much level time, so that clients see the old entity go.
constexpr float EDICT_REUSE_DELAY = 0.5f;
constexpr float EDICT_EARLY_FREE_TIME = 2.0f;

uint8_t *TableBase()
{
    return reinterpret_cast<uint8_t *>(sv.edicts);
}

} // namespace

// Checks against the table's capacity, not num_edicts, because ED_Alloc needs the address of
// records just past the ones in use.
edict_t *EDICT_NUM(int n)
{
    if (n < 0 || n >= MAX_EDICTS) SV_Error("EDICT_NUM: bad number %i", n);
    return reinterpret_cast<edict_t *>(TableBase() + int64_t(n) * pr_edict_size);
}

// A pointer into the middle of a record gives that record's number. Negative offsets need their
// own test, since division would round small ones to 0.
int NUM_FOR_EDICT(const edict_t *e)
{
    int64_t bytes = reinterpret_cast<const uint8_t *>(e) - TableBase();
    int64_t n = pr_edict_size > 0 ? bytes / pr_edict_size : -1;
    if (bytes < 0 || n >= sv.num_edicts) SV_Error("NUM_FOR_EDICT: bad pointer");
    return int(n);
}

// Does no check, so the reference must already be known to be valid.
edict_t *EDICT_FROM_REF(int32_t ref)
{
    return reinterpret_cast<edict_t *>(TableBase() + ref);
}

int32_t REF_FROM_EDICT(const edict_t *e)
{
    return int32_t(reinterpret_cast<const uint8_t *>(e) - TableBase());
}

// pr_edict_size must be set before this, as it fixes the size of the block.
void ED_AllocTable()
{
    sv.edicts = static_cast<edict_t *>(Hunk_Alloc(int32_t(MAX_EDICTS) * pr_edict_size, "edicts"));
    sv.max_edicts = MAX_EDICTS;
}

// Resets the program's fields and the free mark only; the area link, baseline and free_time in the
// header stay.
void ED_ClearEdict(edict_t *e)
{
    std::memset(ED_Fields(e), 0, size_t(pr_field_count) * sizeof(slot_t));
    e->free = 0;
}

// Prefers the lowest reusable record and extends the table only if there is none. A record freed
// at 10.0 is passed over until after 10.5, one freed at 1.5 is not.
edict_t *ED_Alloc()
{
    int i = FIRST_FREE_EDICT;
    for (; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (e->free &&
            (e->free_time < EDICT_EARLY_FREE_TIME || sv.time - e->free_time > EDICT_REUSE_DELAY)) {
            ED_ClearEdict(e);
            return e;
        }
    }
    if (i == MAX_EDICTS) {
        Con_Print("WARNING: ED_Alloc: no free edicts\n");
        edict_t *e = EDICT_NUM(MAX_EDICTS - 1);
        // The last record may still be in use, and clearing does not touch its area link, so it is
        // unlinked first.
        SV_UnlinkEntity(e);
        ED_ClearEdict(e);
        return e;
    }
    sv.num_edicts++;
    edict_t *e = EDICT_NUM(i);
    ED_ClearEdict(e);
    return e;
}

// Fields not reset here keep their values until ED_Alloc clears the record.
void ED_Free(edict_t *e)
{
    SV_UnlinkEntity(e);
    e->free = 1;
    ED_Int(e, FIELD_MODEL) = 0;
    ED_Float(e, FIELD_TAKE_DAMAGE) = 0;
    ED_Float(e, FIELD_MODEL_INDEX) = 0;
    ED_Float(e, FIELD_COLORMAP) = 0;
    ED_Float(e, FIELD_SKIN) = 0;
    ED_Float(e, FIELD_FRAME) = 0;
    ED_Float(e, FIELD_SOLID) = 0;
    for (int k = 0; k < 3; k++) {
        ED_Vector(e, FIELD_ORIGIN)[k] = 0;
        ED_Vector(e, FIELD_ANGLES)[k] = 0;
    }
    ED_Float(e, FIELD_NEXT_THINK) = -1;
    e->free_time = float(sv.time);
}
