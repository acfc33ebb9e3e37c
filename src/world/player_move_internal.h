// Shared by the player-movement files.
#pragma once

#include "world/player_move.h"

// A plane is ground when its normal's z is at least 0.7, compared as a
// double: a normal z of 0.7f (0.69999998807...) is not ground.
constexpr double PM_GROUND_NORMAL_Z = 0.7;
inline bool PM_IsGroundNormal(float normal_z)
{
    return !(double(normal_z) < PM_GROUND_NORMAL_Z);
}

// Appends a phys_ents index to the touch list; a full list drops it.
void PM_AddTouch(int32_t ent);
// Slides the player along its velocity for the frame time, clipping against
// what it hits; returns blocked bits (1 floor, 2 wall, 3 stuck in solid).
int PM_SlideMove();
// The on-ground move: straight when nothing is in the way, else the better of
// sliding along the ground and sliding after a step up.
void PM_StepSlideMove();
