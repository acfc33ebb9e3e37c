// Builtins that make, find, place, print and remove entities, and the
// program's own fault reports.
#include "progs/builtins_internal.h"
#include "progs/level_state.h"
#include "sys/error.h"
#include "sys/print.h"
#include "world/world.h"

namespace
{

const char *CurrentFunctionName()
{
    // Both a missing function and a name without text give "?", so the fault report can still be
    // printed.
    if (!pr_current_function) return "?";
    const char *name = PR_StringAtOrNull(pr_current_function->name);
    return name ? name : "?";
}

// kind: "SERVER" or "OBJECT".
[[noreturn]] void ReportError(const char *kind, bool free_self)
{
    Con_Print("======%s ERROR in %s:\n%s\n", kind, CurrentFunctionName(), PF_VarString(0));
    edict_t *self = PF_Self();
    // Self is printed before it may be freed, so the dump shows its fields as they were at the
    // fault.
    ED_Print(self);
    if (free_self) ED_Free(self);
    SV_Error("Program error");
}

// The field number of parameter n, checked against the entity record.
int32_t FieldParameter(int n)
{
    int32_t field = pr_globals[OFS_PARM(n)].i;
    // The number is used as a slot in an entity's record: with 100 fields, only 0 to 99 pass.
    if (field < 0 || field >= pr_field_count) PR_RunError("bad field number %i", field);
    return field;
}

} // namespace

void PF_set_origin()
{
    edict_t *e = PF_Entity(0);
    PF_EntVec(e, FIELD_ORIGIN) = PF_Vector(1);
    SV_LinkEntity(e, false);
}

void PF_set_size()
{
    edict_t *e = PF_Entity(0);
    vec3 mins = PF_Vector(1), maxs = PF_Vector(2);
    PF_EntVec(e, FIELD_MINS) = mins;
    PF_EntVec(e, FIELD_MAXS) = maxs;
    // The size is derived from the bounds so that they agree: mins -16 and maxs 16 give 32.
    // Linking follows once the new box is in place.
    Vec_Subtract(maxs, mins, PF_EntVec(e, FIELD_SIZE));
    SV_LinkEntity(e, false);
}

// There is no debugger to stop for in a dedicated server: the message is
// printed and the program carries on.
void PF_break()
{
    Con_Print("break statement\n");
}

void PF_error()
{
    ReportError("SERVER", false);
}

void PF_object_error()
{
    ReportError("OBJECT", true);
}

void PF_spawn()
{
    PF_ReturnEntity(ED_Alloc());
}

void PF_remove()
{
    ED_Free(PF_Entity(0));
}

void PF_Find()
{
    // The search starts after the entity passed in, so a program begins with the world (0) and
    // passes each result back to continue.
    int first = PF_EntityNumber(0) + 1;
    int32_t field = FieldParameter(1);
    const char *match = PR_StringAtOrNull(pr_globals[OFS_PARM(2)].i);
    if (!match) PR_RunError("PF_Find: bad search string");
    for (int i = first; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (e->free) continue;
        const char *text = PR_StringAtOrNull(ED_Int(e, field));
        if (text && std::strcmp(text, match) == 0) {
            PF_ReturnEntity(e);
            return;
        }
    }
    // The world doubles as "no match", since the scan never visits entity 0.
    PF_ReturnEntity(sv.edicts);
}

void PF_find_radius()
{
    vec3 origin = PF_Vector(0);
    float radius = PF_Float(1);
    // The world ends the chain. Each hit goes in front, so hits 3 and 7 come back as 7, 3, world.
    // A later search overwrites the chain field of each entity it hits.
    edict_t *chain = sv.edicts;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (e->free || ED_Float(e, FIELD_SOLID) == SOLID_NOT) continue;
        vec3 centre, offset;
        Vec_Add(PF_EntVec(e, FIELD_MINS), PF_EntVec(e, FIELD_MAXS), centre);
        // Distance is measured to the middle of the box, not the origin: origin 100 with bounds
        // -24 and 32 gives 104.
        Vec_MulAdd(PF_EntVec(e, FIELD_ORIGIN), 0.5f, centre, centre);
        Vec_Subtract(origin, centre, offset);
        if (Vec_Length(offset) > radius) continue;
        ED_Int(e, FIELD_CHAIN) = REF_FROM_EDICT(chain);
        chain = e;
    }
    PF_ReturnEntity(chain);
}

void PF_print_all_entities()
{
    ED_PrintEdicts();
}

void PF_print_entity()
{
    ED_PrintNum(PF_EntityNumber(0));
}

void PF_trace_on()
{
    pr_trace = true;
}

void PF_trace_off()
{
    pr_trace = false;
}

void PF_next_entity()
{
    for (int i = PF_EntityNumber(0) + 1; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (!e->free) {
            PF_ReturnEntity(e);
            return;
        }
    }
    // Returning the world tells the caller that no entity in use follows.
    PF_ReturnEntity(sv.edicts);
}
