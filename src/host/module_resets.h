// Every module's way back to its start-up state, in one table. The base test
// fixture runs the whole table before each test, so no test starts from what
// an earlier one left; a module with state adds its row to the table.
#pragma once

struct module_reset_t {
    const char *module;
    void (*reset)();
};

extern const module_reset_t sv_module_resets[];
extern const int sv_module_reset_count;

// Runs every row in order: files and memory users first, then the tables
// kept in the zone, then the plain state of each module, the exit steps last.
void SV_ResetModules();
