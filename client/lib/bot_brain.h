// What one bot does in the level: where it walks, whom it aims at, when it
// jumps and chats; and the check of the numbered lines the server's console
// says to everybody ("console: ... #N").
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "client_state.h"

// The numbered console lines one connection received.
struct bot_numbered_t {
    int64_t checked = 0;      // numbered lines received
    int64_t missing = 0;      // numbers skipped between the lowest and highest seen
    int64_t repeated = 0;     // numbers received more than once
    int64_t out_of_order = 0; // numbers below one received before
    std::set<int64_t> seen;
    int64_t highest = -1;
};

// Notes one printed text; true when it was a numbered console line.
bool BOT_NoteNumbered(bot_numbered_t *numbered, const cl_printed_t &printed);
// The numbers skipped between the lowest and highest seen, added to `missing`
// once the connection has ended (the record then starts over).
void BOT_CloseNumbered(bot_numbered_t *numbered, bot_numbered_t *total);

struct bot_brain_t {
    std::mt19937 random;
    bool has_target = false;
    vec3 target{};
    double target_until = 0; // a new point after this
    vec3 checked_origin{};   // where the bot was at the last progress check
    double next_check = 0;
    double next_jump = 0;
    double next_chat = 0;
    float yaw = 0;
    float pitch = 0;
    int chats = 0;
    int target_slot = -1; // the player aimed at, -1 for none
};

void BOT_StartBrain(bot_brain_t *brain, uint32_t seed, double now);

// The next command: walk toward the point, face and fire at the nearest
// player the newest frame shows, now and then a jump. *chat receives a line
// to say, or stays empty.
move_command_t BOT_Think(bot_brain_t *brain, const cl_state_t &cl, double now, std::string *chat);
