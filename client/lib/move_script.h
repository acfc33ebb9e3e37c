// A simple script of moves for tests, tools and bots, turned into movement
// commands at the client's rate of 77 per second.
//
// One step a line; "#" starts a comment. Each step lasts its seconds:
//   forward 2         back 0.5         left 1 / right 1 (strafe)
//   jump 0.3          fire 1           wait 1
//   turn DEGREES 0.5  (yaw; positive turns left)
//   look DEGREES 0.5  (pitch; positive looks down)
//   impulse N         (once, with the next command)
// Actions joined by "+" run together: "forward+fire 2", "forward+turn 90 1".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/wire.h"

constexpr int CL_COMMANDS_PER_SECOND = 77;
constexpr int CL_FORWARD_SPEED = 400;
constexpr int CL_SIDE_SPEED = 350;
constexpr int CL_BUTTON_ATTACK = 1; // buttons bit 0
constexpr int CL_BUTTON_JUMP = 2;   // buttons bit 1

struct cl_move_step_t {
    int16_t forward_move;
    int16_t side_move;
    uint8_t buttons;
    uint8_t impulse;
    float yaw_degrees;   // turned over the whole step
    float pitch_degrees; // looked over the whole step
    int64_t milliseconds;
};

struct cl_move_script_t {
    std::vector<cl_move_step_t> steps;
};

// False with the line and the fault in *error on a line it cannot read.
bool CL_ParseMoveScript(const std::string &text, cl_move_script_t *out, std::string *error);

// Plays a script: one command per call, each covering its share of time at 77
// per second, so that the durations add up to real time.
struct cl_mover_t {
    const cl_move_script_t *script;
    int64_t commands;   // commands made so far
    size_t step;        // the step being played
    int64_t step_start; // its start, in milliseconds from the first command
    uint8_t pending_impulse;
    vec3 angles; // the view after the steps already played
};

void CL_StartMover(cl_mover_t *mover, const cl_move_script_t *script);
// Milliseconds of command number `index` (12 or 13: 77 of them make a second).
int CL_CommandMilliseconds(int64_t index);
// The next command; once the script has run out the player stands still.
move_command_t CL_NextMove(cl_mover_t *mover);
bool CL_MoverFinished(cl_mover_t *mover);
