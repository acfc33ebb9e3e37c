// The per-level record `sv`: rebuilt by every level spawn.
#pragma once

// Level states: no level, loading, running.
enum level_state_code_t { ss_dead = 0, ss_loading = 1, ss_active = 2 };

// The level spawner adds the rest of the record (model, precache lists,
// sign-on buffers, baselines); the host reads only these.
struct level_state_t {
    int state;
    bool paused;
    double time;
};

extern level_state_t sv;
