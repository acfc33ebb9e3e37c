// Printing values and entities for diagnostics and the edict commands.
#include <cstdio>
#include <cstring>

#include "progs/level_state.h"
#include "progs/progs.h"
#include "sys/print.h"

namespace
{
// Column at which values start in ED_Print; a longer name gets no padding.
constexpr int FIELD_NAME_WIDTH = 15;
}

// Formats into one static buffer that the next call overwrites, so the text must be used first.
// Longer texts are cut to 255 characters. For a vector, value must point at three consecutive
// slots.
const char *PR_ValueText(int type, const slot_t *value)
{
    static char line[256];
    type &= DEF_TYPE_MASK;
    switch (type) {
    case ev_void:
        snprintf(line, sizeof(line), "void");
        break;
    case ev_string: {
        const char *text = PR_StringAtOrNull(value->i);
        if (text)
            snprintf(line, sizeof(line), "%s", text);
        else
            snprintf(line, sizeof(line), "bad string %i", value->i);
        break;
    }
    case ev_float:
        snprintf(line, sizeof(line), "%5.1f", double(value->f));
        break;
    case ev_vector:
        snprintf(line, sizeof(line), "'%5.1f %5.1f %5.1f'", double(value[0].f), double(value[1].f),
                 double(value[2].f));
        break;
    case ev_entity:
        // The number is worked out from the reference alone, so a bad one still prints.
        snprintf(line, sizeof(line), "entity %i", pr_edict_size ? value->i / pr_edict_size : 0);
        break;
    case ev_field: {
        const program_def_t *def = ED_FieldAtOfs(value->i);
        if (def)
            snprintf(line, sizeof(line), ".%s", pr_strings + def->name);
        else
            snprintf(line, sizeof(line), ".<no field %i>", value->i);
        break;
    }
    case ev_function:
        // As unsigned, a negative number becomes huge (-1 is 4294967295), so one comparison
        // rejects both ends of the range.
        if (uint32_t(value->i) < uint32_t(pr_num_functions))
            snprintf(line, sizeof(line), "%s()", pr_strings + pr_functions[value->i].name);
        else
            snprintf(line, sizeof(line), "<bad function %i>()", value->i);
        break;
    case ev_pointer:
        snprintf(line, sizeof(line), "pointer");
        break;
    default:
        snprintf(line, sizeof(line), "bad type %i", type);
        break;
    }
    return line;
}

// Lists only fields that are not zero, one per line, and just FREE for a freed record, whose
// remaining fields are stale.
void ED_Print(edict_t *e)
{
    if (e->free) {
        Con_Print("FREE\n");
        return;
    }
    for (int32_t i = 1; i < pr_num_fielddefs; i++) {
        const program_def_t *def = &pr_fielddefs[i];
        const char *name = pr_strings + def->name;
        size_t length = std::strlen(name);
        // Skips names such as origin_x, since the vector prints whole under its own name. The test
        // looks only at the second last character, so a field named a_b is left out too.
        if (length >= 2 && name[length - 2] == '_') continue; // a vector's component
        const slot_t *value = &ED_Fields(e)[def->ofs];
        int slots = ProgramTypeSize(def->type & DEF_TYPE_MASK);
        bool zero = true;
        // Compares raw bits, which works for each type; a float of -0 has its sign bit set and is
        // therefore printed.
        for (int k = 0; k < slots; k++)
            zero = zero && value[k].i == 0;
        if (zero) continue;
        Con_Print("%s", name);
        // Pads by hand to the column: origin, with 6 letters, gets 9 spaces.
        for (size_t k = length; k < FIELD_NAME_WIDTH; k++)
            Con_Print(" ");
        Con_Print("%s\n", PR_ValueText(def->type, value));
    }
}

// EDICT_NUM stops the server on a number outside the table, so callers check operator input
// beforehand.
void ED_PrintNum(int n)
{
    ED_Print(EDICT_NUM(n));
}

void ED_PrintEdicts()
{
    Con_Print("%i entities\n", sv.num_edicts);
    // Free records are listed as well, which keeps the printed numbers without gaps.
    for (int i = 0; i < sv.num_edicts; i++) {
        Con_Print("\nEDICT %i:\n", i);
        ED_PrintNum(i);
    }
}
