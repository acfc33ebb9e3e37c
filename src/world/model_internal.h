// Shared by the files of the map loader only.
#pragma once

#include <cstdint>

#include "common/parse.h"
#include "world/model.h"

// The base name of the map being loaded; it names every hunk block of the load.
extern char load_basename[BASENAME_SIZE];

// Stops the load through SV_Error with "Mod_LoadBrushModel: <map>: <fault>".
[[noreturn]] void Mod_BadMap(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A lump of the file being loaded: its bytes and length, already checked to
// lie inside the file.
struct map_lump_view_t {
    const uint8_t *data;
    int32_t length;
};

// Hunk memory for count records of `bytes` each under load_basename; refuses
// sizes the hunk cannot express.
void *Mod_AllocRecords(int64_t count, int64_t bytes);

void Mod_LoadTextures(const map_lump_view_t &lump);

// After the models: every node and clip-node tree reached from a head is a
// true tree of bounded depth, and the nodes under node 0 get their parents.
void Mod_CheckTrees();
