/*
 * Holds the one level record, which starts zeroed, so its state is ss_dead until a spawn.
 */
#include "progs/level_state.h"

level_state_t sv;
