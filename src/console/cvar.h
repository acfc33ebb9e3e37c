// Console variables: named text values with a cached number, declared by
// their modules and registered at start-up.
#pragma once

#include <cstdint>
#include <cstdio>

struct cvar_t {
    const char *name;
    char *string; // the default text before registration, a zone copy after
    int32_t archive;
    int32_t info; // mirrored into the serverinfo
    float value;
    cvar_t *next;
    // The default text, kept so that a module reset can register the record
    // again (after registration `string` points into the zone).
    const char *default_string;
    // A module's own flag that follows the variable (set while the number is
    // not 0), so that modules below the console read it without the table.
    bool *flag;
};

// Declares a record with its default: CVAR("hostname", "unnamed", 0, 1).
#define CVAR(name, def, archive, info)                                                             \
    cvar_t                                                                                         \
    {                                                                                              \
        (name), const_cast<char *>(def), (archive), (info), 0.0f, nullptr, (def), nullptr          \
    }
// The same with a flag that follows it: CVAR_FLAG("developer", "0", 0, 0, &con_developer_on).
#define CVAR_FLAG(name, def, archive, info, flag)                                                  \
    cvar_t                                                                                         \
    {                                                                                              \
        (name), const_cast<char *>(def), (archive), (info), 0.0f, nullptr, (def), (flag)           \
    }

void Cvar_RegisterVariable(cvar_t *variable);
cvar_t *Cvar_Find(const char *name);
float Cvar_Value(const char *name);
const char *Cvar_String(const char *name);
void Cvar_Set(const char *name, const char *text);
// Replaces the text and number of a variable, nothing more: no serverinfo
// mirror and no message (the operator's "serverinfo" sets those itself).
void Cvar_SetString(cvar_t *variable, const char *text);
// Queues a serverinfo change for every client in the level (message
// server_server_info on the level's reliable buffer), when it has room.
void SV_SendServerinfoChange(const char *name, const char *text);
void Cvar_SetValue(const char *name, float number);
bool Cvar_TryCommand();
void Cvar_WriteArchived(FILE *file);
// Forgets every registration (tests): the list is emptied, records keep their defaults.
void Cvar_Reset();
