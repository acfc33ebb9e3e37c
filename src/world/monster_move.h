// Monster stepping and chasing.
#pragma once

#include "common/vector_math.h"

struct edict_t;

int SV_BottomSupported(edict_t *e);
// 1 when e moved (or fell), 0 when the step was refused.
int SV_StepMove(edict_t *e, const vec3 &move, int relink);
// e must be the program's self: the turn uses the yaw-turning builtin.
int SV_StepInDirection(edict_t *e, float yaw, float distance);
void SV_PickChaseDirection(edict_t *e, edict_t *goal, float distance);
int SV_WithinReach(edict_t *e, edict_t *goal, float distance);
void SV_MarkPartialGround(edict_t *e);
