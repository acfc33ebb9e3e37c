// The console commands of the game program module.
#include "common/parse.h"
#include "console/command_table.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "sys/print.h"

void ED_PrintEdict_f()
{
    int n = COM_ParseInt(Cmd_Argv(1));
    // A number from the operator (or from rcon) outside the table is told, not fatal.
    if (n < 0 || n >= MAX_EDICTS) {
        Con_Print("edict: %i is not an entity number (0 to %i)\n", n, MAX_EDICTS - 1);
        return;
    }
    Con_Print("\n EDICT %i:\n", n);
    if (!sv.edicts) return; // no level: there is no table to print from
    ED_PrintNum(n);
}

void ED_PrintEdicts_f()
{
    if (!sv.edicts) {
        Con_Print("%i entities\n", 0);
        return;
    }
    ED_PrintEdicts();
}

void ED_Count_f()
{
    int active = 0, view = 0, touch = 0, step = 0;
    for (int i = 0; sv.edicts && i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (e->free) continue;
        active++;
        if (ED_Int(e, FIELD_MODEL) != 0) view++;
        if (ED_Float(e, FIELD_SOLID) != 0) touch++;
        if (ED_Float(e, FIELD_MOVE_TYPE) == MOVETYPE_STEP) step++;
    }
    Con_Print("num_edicts:%3i\n", sv.num_edicts);
    Con_Print("active    :%3i\n", active);
    Con_Print("view      :%3i\n", view);
    Con_Print("touch     :%3i\n", touch);
    Con_Print("step      :%3i\n", step);
}

void PR_Init()
{
    Cmd_AddCommand("edict", ED_PrintEdict_f);
    Cmd_AddCommand("edicts", ED_PrintEdicts_f);
    Cmd_AddCommand("edictcount", ED_Count_f);
    Cmd_AddCommand("profile", PR_Profile_f);
}
