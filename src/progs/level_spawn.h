// Level spawning: the whole level change, precache look-ups, sign-on buffers and baselines.
#pragma once

#include <cstdint>

void SV_SpawnServer(const char *map_name);
int SV_ModelIndex(const char *name);
void SV_FlushSignon();
void SV_SaveSpawnparms();
void SV_CalcPHS();
void SV_CreateBaseline();
uint16_t SV_FileCrc(const char *name);
