// Stands in for the world collision module's links: records the calls.
#include <vector>

#include "world/world.h"

std::vector<edict_t *> unlinked_entities;
std::vector<edict_t *> linked_entities;

void SV_LinkEntity(edict_t *e, bool) { linked_entities.push_back(e); }

void SV_UnlinkEntity(edict_t *e) { unlinked_entities.push_back(e); }
