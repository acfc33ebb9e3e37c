// Level spawning: the whole level change, precache look-ups, sign-on buffers and baselines.
#pragma once

#include <cstdint>

// Names of the inline models "*0" to "*255", filled at start-up.
extern char sv_inline_model_names[256][5];

// Bytes of free room below which the current sign-on buffer is closed.
constexpr int SIGNON_FLUSH_ROOM = 512;
// The longest level name whose "maps/<name>.bsp" fits the level record.
constexpr int MAX_LEVEL_NAME = 54;

void SV_SpawnServer(const char *map_name);
int SV_ModelIndex(const char *name);
void SV_FlushSignon();
void SV_SaveSpawnparms();
void SV_CalcPHS();
void SV_CreateBaseline();
uint16_t SV_FileCrc(const char *name);

// The operator command "map" (console/map_command.cpp).
void SV_Map_f();
