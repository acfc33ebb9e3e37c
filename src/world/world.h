// Entity links into the world area tree. The world collision module
// implements these; the entity code calls them when an entity moves or goes.
#pragma once

struct edict_t;

// Links e into the area tree at its current bounds; fires the triggers it
// touches when touch_triggers is set.
void SV_LinkEntity(edict_t *e, bool touch_triggers);
// Removes e from its area list if it is in one.
void SV_UnlinkEntity(edict_t *e);
