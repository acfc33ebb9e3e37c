/*
 * Turns the newest frame into one movement command per call, and keeps count of the numbered
 * console lines a connection received. BOT_StartBrain must run first, because it seeds the random
 * engine and sets the first jump and chat times. BOT_Think then picks or keeps a point to walk to,
 * aims at the nearest player and converts the walk into the frame of that aim. The counting is
 * separate state: BOT_NoteNumbered feeds it line by line, and BOT_CloseNumbered folds it into a
 * running total.
 */
#include "bot_brain.h"

#include <cmath>
#include <cstdlib>

#include "move_script.h"

namespace
{

constexpr double TARGET_SECONDS_MIN = 2.0;
constexpr double TARGET_SECONDS_MAX = 5.0;
constexpr float TARGET_RANGE = 600.0f;    // how far from the bot a new point may lie
constexpr float ARRIVED = 48.0f;          // this close counts as there
constexpr double CHECK_INTERVAL = 0.75;   // seconds between progress checks
constexpr float BLOCKED_PROGRESS = 16.0f; // less than this in a check: blocked
constexpr double JUMP_MIN = 1.5, JUMP_MAX = 6.0;
constexpr double CHAT_MIN = 4.0, CHAT_MAX = 12.0;
constexpr float RADIANS = 3.14159265f / 180.0f;

const char *const CHAT_LINES[] = {"hello", "over here", "nice shot", "where is everyone", "again"};

double Uniform(std::mt19937 *random, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(*random);
}

float Distance2D(const vec3 &a, const vec3 &b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

void NewTarget(bot_brain_t *brain, const vec3 &origin, double now)
{
    // The height stays the bot's own, as arrival is judged in 2D. Each axis is drawn separately,
    // so a corner point can lie about 849 units away.
    brain->target = origin;
    brain->target[0] += float(Uniform(&brain->random, -TARGET_RANGE, TARGET_RANGE));
    brain->target[1] += float(Uniform(&brain->random, -TARGET_RANGE, TARGET_RANGE));
    brain->has_target = true;
    brain->target_until = now + Uniform(&brain->random, TARGET_SECONDS_MIN, TARGET_SECONDS_MAX);
}

// The nearest other player in the frame, -1 for none.
int NearestPlayer(const cl_frame_t &frame, int self, const vec3 &origin)
{
    int nearest = -1;
    float best = 0;
    for (int slot = 0; slot < MAX_CLIENTS; slot++) {
        if (slot == self || !frame.players[slot].present) continue;
        const vec3 &other = frame.players[slot].origin;
        const float d = std::hypot(Distance2D(origin, other), other[2] - origin[2]);
        // The strict comparison leaves a tie with the lower slot.
        if (nearest < 0 || d < best) {
            nearest = slot;
            best = d;
        }
    }
    return nearest;
}

float YawTo(const vec3 &from, const vec3 &to)
{
    return std::atan2(to[1] - from[1], to[0] - from[0]) / RADIANS;
}

} // namespace

bool BOT_NoteNumbered(bot_numbered_t *numbered, const cl_printed_t &printed)
{
    const std::string &text = printed.text;
    // With position 0, rfind matches the prefix at the very start of the text or not at all.
    if (printed.centre || text.rfind("console: ", 0) != 0) return false;
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' '))
        end--;
    size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        start--;
    // At most 15 digits, so the value always fits in int64_t. "console: hi #12\n" gives 12;
    // "console: hi 12" has no '#' and is not counted.
    if (start == end || start == 0 || text[start - 1] != '#' || end - start > 15) return false;
    const int64_t n = std::strtoll(text.c_str() + start, nullptr, 10);
    numbered->checked++;
    // A repeat is never also out of order: 1, 3, 2, 2 gives one of each.
    if (!numbered->seen.insert(n).second)
        numbered->repeated++;
    else if (n < numbered->highest)
        numbered->out_of_order++;
    if (n > numbered->highest) numbered->highest = n;
    return true;
}

void BOT_CloseNumbered(bot_numbered_t *numbered, bot_numbered_t *total)
{
    if (!numbered->seen.empty()) {
        // The set is sorted, so its ends are the lowest and highest: 5, 6, 9 spans 5 numbers, 3
        // seen, 2 missing. Counting only at the close lets late lines fill their gaps.
        const int64_t span = *numbered->seen.rbegin() - *numbered->seen.begin() + 1;
        total->missing += span - int64_t(numbered->seen.size());
    }
    total->checked += numbered->checked;
    total->repeated += numbered->repeated;
    total->out_of_order += numbered->out_of_order;
    *numbered = bot_numbered_t{};
}

void BOT_StartBrain(bot_brain_t *brain, uint32_t seed, double now)
{
    *brain = bot_brain_t{};
    brain->random.seed(seed);
    brain->next_jump = now + Uniform(&brain->random, JUMP_MIN, JUMP_MAX);
    brain->next_chat = now + Uniform(&brain->random, CHAT_MIN, CHAT_MAX);
}

move_command_t BOT_Think(bot_brain_t *brain, const cl_state_t &cl, double now, std::string *chat)
{
    move_command_t command{};
    chat->clear();
    const cl_frame_t *frame = CL_LatestFrame(&cl);
    const int self = cl.server.player_slot;
    // The slot is range-checked before it indexes players. Without a usable frame the bot stands
    // still, keeps its yaw and leaves its timers alone.
    if (!frame || self < 0 || self >= MAX_CLIENTS || !frame->players[self].present) {
        command.angles[YAW] = brain->yaw;
        return command;
    }
    const vec3 origin = frame->players[self].origin;
    if (!brain->has_target || now >= brain->target_until ||
        Distance2D(origin, brain->target) < ARRIVED)
        NewTarget(brain, origin, now);
    if (now >= brain->next_check) {
        // On the first check next_check is still 0 and checked_origin holds no real position, so
        // nothing is compared.
        if (brain->next_check > 0 && Distance2D(origin, brain->checked_origin) < BLOCKED_PROGRESS)
            NewTarget(brain, origin, now); // blocked: somewhere else
        brain->checked_origin = origin;
        brain->next_check = now + CHECK_INTERVAL;
    }
    const float walk_yaw = YawTo(origin, brain->target);
    brain->target_slot = NearestPlayer(*frame, self, origin);
    if (brain->target_slot >= 0) {
        const vec3 &enemy = frame->players[brain->target_slot].origin;
        brain->yaw = YawTo(origin, enemy);
        // Negative pitch looks up: an enemy 100 higher and 100 away gives -45 degrees.
        brain->pitch = -std::atan2(enemy[2] - origin[2], Distance2D(origin, enemy)) / RADIANS;
        command.buttons |= CL_BUTTON_ATTACK;
    } else {
        brain->yaw = walk_yaw;
        brain->pitch = 0;
    }
    // Walk toward the point whichever way the bot faces.
    const float relative = (walk_yaw - brain->yaw) * RADIANS;
    command.forward_move = int16_t(std::lround(std::cos(relative) * CL_FORWARD_SPEED));
    // Positive side movement is to the right: facing 0 with the point at yaw 90, forward is 0 and
    // side is -CL_SIDE_SPEED.
    command.side_move = int16_t(std::lround(-std::sin(relative) * CL_SIDE_SPEED));
    command.angles[YAW] = brain->yaw;
    command.angles[PITCH] = brain->pitch;
    if (now >= brain->next_jump) {
        command.buttons |= CL_BUTTON_JUMP;
        brain->next_jump = now + Uniform(&brain->random, JUMP_MIN, JUMP_MAX);
    }
    if (now >= brain->next_chat) {
        const size_t count = sizeof(CHAT_LINES) / sizeof(CHAT_LINES[0]);
        *chat = std::string("say ") + CHAT_LINES[size_t(brain->chats++) % count];
        brain->next_chat = now + Uniform(&brain->random, CHAT_MIN, CHAT_MAX);
    }
    return command;
}
