// Look-ups of the program's definitions and functions by name or slot.
#include <cstring>

#include "progs/progs.h"

// Finds the program's fields, globals and functions by name or slot, with linear searches that
// return the first match or null. Only the look-up of an entity's field value by name uses a
// cache, whose two entries are replaced in turn and also remember names that have no field. The
// entries point into the program's field definitions, so the cache has to be cleared when those
// are replaced. This counter rises with each look-up the cache could not answer.
int ed_field_cache_misses;

namespace
{

constexpr int FIELD_CACHE_NAME = 64;

struct field_cache_entry_t {
    program_def_t *def; // may be null: a remembered miss
    char name[FIELD_CACHE_NAME];
};

field_cache_entry_t field_cache[2];
int field_cache_next;

// Names come from the validated string area, so every definition's name is a text.
bool NameIs(int32_t name, const char *text)
{
    return std::strcmp(pr_strings + name, text) == 0;
}

program_def_t *FindDef(program_def_t *defs, int32_t count, const char *name)
{
    for (int32_t i = 0; i < count; i++)
        if (NameIs(defs[i].name, name)) return &defs[i];
    return nullptr;
}

// Where several definitions share a slot, the earliest in the table is returned.
program_def_t *DefAtOfs(program_def_t *defs, int32_t count, int slot)
{
    for (int32_t i = 0; i < count; i++)
        if (defs[i].ofs == slot) return &defs[i];
    return nullptr;
}

} // namespace

program_def_t *ED_FindField(const char *name)
{
    return FindDef(pr_fielddefs, pr_num_fielddefs, name);
}

program_def_t *ED_FindGlobal(const char *name)
{
    return FindDef(pr_globaldefs, pr_num_globaldefs, name);
}

program_function_t *ED_FindFunction(const char *name)
{
    for (int32_t i = 0; i < pr_num_functions; i++)
        if (NameIs(pr_functions[i].name, name)) return &pr_functions[i];
    return nullptr;
}

program_def_t *ED_FieldAtOfs(int slot)
{
    return DefAtOfs(pr_fielddefs, pr_num_fielddefs, slot);
}

program_def_t *ED_GlobalAtOfs(int slot)
{
    return DefAtOfs(pr_globaldefs, pr_num_globaldefs, slot);
}

void ED_ClearFieldCache()
{
    for (auto &entry : field_cache) {
        entry.def = nullptr;
        entry.name[0] = '\0';
    }
    field_cache_next = 0;
    ed_field_cache_misses = 0;
}

slot_t *ED_FieldValueByName(edict_t *e, const char *name)
{
    program_def_t *def = nullptr;
    bool cached = false;
    for (auto &entry : field_cache) {
        // An empty name never matches: the cache starts with no entries.
        if (entry.name[0] && std::strcmp(entry.name, name) == 0) {
            def = entry.def;
            cached = true;
            break;
        }
    }
    if (!cached) {
        ed_field_cache_misses++;
        def = ED_FindField(name);
        // A name of 64 or more characters has no room with its closing zero, so it is searched
        // for, and counted as a miss, each time.
        if (std::strlen(name) < FIELD_CACHE_NAME) {
            field_cache_entry_t &entry = field_cache[field_cache_next];
            entry.def = def;
            std::strcpy(entry.name, name);
            field_cache_next ^= 1;
        }
    }
    // The result points into the entity's own record, so writing through it changes the field.
    if (!def) return nullptr;
    return &ED_Fields(e)[def->ofs];
}
