// The per-level record `sv`: rebuilt by every level spawn.
#pragma once

struct edict_t;
struct model_t;

// Entries of the level's model list (precache index 0 is empty, 1 the world).
constexpr int MAX_MODELS = 256;

// Level states: no level, loading, running.
enum level_state_code_t { ss_dead = 0, ss_loading = 1, ss_active = 2 };

// The level spawner adds the rest of the record (model, precache lists,
// sign-on buffers, baselines); the host reads only state, paused and time.
struct level_state_t {
    int state;
    bool paused;
    double time;
    int num_edicts;  // entity slots in use from the start
    int max_edicts;  // records in the edict table (MAX_EDICTS once allocated)
    edict_t *edicts; // the edict table, on the hunk
    model_t *world_model;         // the map's model record
    model_t *models[MAX_MODELS];  // loaded model records by precache index
};

extern level_state_t sv;
