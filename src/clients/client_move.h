// Running a client's movement commands: the game program's think functions
// around each command, the player movement itself, and the touches of what
// the player ran into.
#pragma once

#include "common/vector_math.h"
#include "common/wire.h"

struct area_node_t;

// Commands longer than this many milliseconds run in halves.
constexpr int MAX_MOVE_MSEC = 50;
// The solid things near the player are looked for within this distance.
constexpr float MOVE_SEARCH_DISTANCE = 256;

// Before and after the commands of one datagram of the current client.
void SV_BeginMoves();
void SV_EndMoves();
// Runs one movement command for the current client (sv_client, sv_player).
void SV_RunMove(const move_command_t *command);

// The roll of the view when moving sideways, in degrees.
float SV_ViewRoll(const vec3 &angles, const vec3 &velocity);
// Adds the solid entities of the node and its children that overlap the
// current search box to the player-move list; false once the list is full.
bool SV_CollectMoveObstacles(area_node_t *node);
