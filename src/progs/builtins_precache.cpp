// Builtins of the level's precache lists, entity models and the static
// entities and sounds of the sign-on data.
#include "common/wire.h"
#include "progs/builtins_internal.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "sys/print.h"
#include "world/model.h"
#include "world/world.h"

namespace
{

// Entry 0 of each list is the empty text (the model of an entity that shows
// nothing); an empty entry after it ends the list.
const char *ListEntry(const char *const *list, int i)
{
    if (i == 0) return "";
    return list[i] && list[i][0] ? list[i] : nullptr;
}

// The index of the exactly equal entry, or -1.
int FindInList(const char *const *list, int count, const char *name)
{
    for (int i = 0; i < count; i++) {
        const char *entry = ListEntry(list, i);
        if (!entry) break;
        if (std::strcmp(entry, name) == 0) return i;
    }
    return -1;
}

// Adds name to the list unless it is there already; the text itself stays
// in the program's string area.
void Precache(const char **list, int count, const char *name, const char *overflow)
{
    if (sv.state != ss_loading)
        PR_RunError("PF_Precache_*: Precache can only be done in spawn functions");
    if (static_cast<signed char>(name[0]) <= ' ') PR_RunError("Bad string");
    for (int i = 0; i < count; i++) {
        const char *entry = ListEntry(list, i);
        if (!entry) {
            list[i] = name;
            return;
        }
        if (std::strcmp(entry, name) == 0) return;
    }
    PR_RunError("%s", overflow);
}

// The sign-on data is complete once the level is loaded: written to later, it
// would reach no client that has signed on and could over-run its buffer.
void RequireLoading(const char *what)
{
    if (sv.state != ss_loading) PR_RunError("%s can only be done in spawn functions", what);
}

} // namespace

void PF_set_model()
{
    edict_t *e = PF_Entity(0);
    const char *name = PF_String(1);
    int index = FindInList(sv.model_precache, MAX_MODELS, name);
    if (index < 0) PR_RunError("no precache: %s\n", name);

    ED_Int(e, FIELD_MODEL) = PR_StringNumber(name);
    ED_Float(e, FIELD_MODEL_INDEX) = float(index);
    if (name[0] != '*') return;

    model_t *model = sv.models[index] ? sv.models[index] : Mod_LoadByName(name, 1);
    PF_EntVec(e, FIELD_MINS) = model->mins;
    PF_EntVec(e, FIELD_MAXS) = model->maxs;
    Vec_Subtract(model->maxs, model->mins, PF_EntVec(e, FIELD_SIZE));
    SV_LinkEntity(e, false);
}

void PF_precache_sound()
{
    pr_globals[OFS_RETURN].i = pr_globals[OFS_PARM(0)].i;
    Precache(sv.sound_precache, MAX_SOUNDS, PF_String(0), "PF_precache_sound: overflow");
}

void PF_precache_model()
{
    pr_globals[OFS_RETURN].i = pr_globals[OFS_PARM(0)].i;
    Precache(sv.model_precache, MAX_MODELS, PF_String(0), "PF_precache_model: overflow");
}

void PF_precache_file()
{
    pr_globals[OFS_RETURN].i = pr_globals[OFS_PARM(0)].i;
}

void PF_make_static()
{
    RequireLoading("PF_make_static: a static entity");
    edict_t *e = PF_Entity(0);
    msgbuf_t *signon = &sv.signon;
    MSG_WriteByte(signon, server_static_entity);
    MSG_WriteByte(signon, SV_ModelIndex(PR_StringAt(ED_Int(e, FIELD_MODEL))));
    MSG_WriteByte(signon, PF_EntInt(e, FIELD_FRAME));
    MSG_WriteByte(signon, PF_EntInt(e, FIELD_COLORMAP));
    MSG_WriteByte(signon, PF_EntInt(e, FIELD_SKIN));
    for (int axis = 0; axis < 3; axis++) {
        MSG_WriteCoord(signon, PF_EntVec(e, FIELD_ORIGIN)[axis]);
        MSG_WriteAngle(signon, PF_EntVec(e, FIELD_ANGLES)[axis]);
    }
    ED_Free(e);
}

void PF_ambient_sound()
{
    RequireLoading("PF_ambient_sound: an ambient sound");
    vec3 position = PF_Vector(0);
    const char *sample = PF_String(1);
    float volume = PF_Float(2);
    float attenuation = PF_Float(3);
    int index = FindInList(sv.sound_precache, MAX_SOUNDS, sample);
    if (index < 0) {
        Con_Print("no precache: %s\n", sample);
        return;
    }
    msgbuf_t *signon = &sv.signon;
    MSG_WriteByte(signon, server_static_sound);
    for (int axis = 0; axis < 3; axis++)
        MSG_WriteCoord(signon, position[axis]);
    MSG_WriteByte(signon, index);
    MSG_WriteByte(signon, PR_FloatToInt(volume * 255));
    MSG_WriteByte(signon, PR_FloatToInt(attenuation * 64));
}
