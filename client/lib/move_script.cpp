/*
 * Turns script text into timed steps and plays them back as movement commands. The parser reads
 * the text line by line and stops at the first line it cannot read. Playback runs on a clock made
 * from the count of commands given out, not real time: each command first moves past the steps
 * that have ended, then takes its speeds, buttons and view from the step in progress.
 * CL_StartMover must come before the other mover calls.
 */
#include "move_script.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace
{

// The whole word must be a number: "2x" leaves strtod short of the end and is refused, as are
// infinities and NaN.
bool ParseNumber(const std::string &word, double *out)
{
    if (word.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(word.c_str(), &end);
    return *end == 0 && std::isfinite(*out);
}

// One action of a step; `words` holds what follows the action names.
bool ApplyAction(const std::string &action, std::vector<std::string> *words, cl_move_step_t *step,
                 std::string *fault)
{
    // Takes the number from the front of `words`, so joined actions find their numbers in the
    // order they are named.
    auto take_number = [&](double *value) {
        if (words->empty() || !ParseNumber(words->front(), value)) {
            *fault = "\"" + action + "\" needs a number";
            return false;
        }
        words->erase(words->begin());
        return true;
    };
    double value = 0;
    if (action == "forward")
        step->forward_move = CL_FORWARD_SPEED;
    else if (action == "back")
        step->forward_move = -CL_FORWARD_SPEED;
    else if (action == "left")
        step->side_move = -CL_SIDE_SPEED;
    else if (action == "right")
        step->side_move = CL_SIDE_SPEED;
    else if (action == "jump")
        step->buttons |= CL_BUTTON_JUMP;
    else if (action == "fire")
        step->buttons |= CL_BUTTON_ATTACK;
    else if (action == "wait") {
    } else if (action == "turn") {
        if (!take_number(&value)) return false;
        step->yaw_degrees = float(value);
    } else if (action == "look") {
        if (!take_number(&value)) return false;
        step->pitch_degrees = float(value);
    } else if (action == "impulse") {
        if (!take_number(&value)) return false;
        // Checked before the cast to one byte. Zero is refused because an impulse of 0 means none
        // here.
        if (value < 1 || value > 255 || value != std::floor(value)) {
            *fault = "an impulse is a whole number from 1 to 255";
            return false;
        }
        step->impulse = uint8_t(value);
    } else {
        *fault = "unknown action \"" + action + "\"";
        return false;
    }
    return true;
}

// Needs a line with at least one word. For "forward+turn 90 1" the turn takes 90, and the 1 left
// over becomes 1000 milliseconds.
bool ParseStep(const std::string &line, cl_move_step_t *step, std::string *fault)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    *step = cl_move_step_t{};
    std::string actions = words.front();
    words.erase(words.begin());
    bool instant = true; // only an impulse needs no duration
    // The test is <= so that a trailing "+" yields an empty action, which is refused as unknown.
    for (size_t start = 0; start <= actions.size();) {
        size_t plus = actions.find('+', start);
        if (plus == std::string::npos) plus = actions.size();
        std::string action = actions.substr(start, plus - start);
        if (!ApplyAction(action, &words, step, fault)) return false;
        if (action != "impulse") instant = false;
        start = plus + 1;
    }
    if (instant && words.empty()) return true;
    double seconds = 0;
    if (words.size() != 1 || !ParseNumber(words[0], &seconds) || seconds < 0 || seconds > 86400) {
        *fault = "the step needs one duration in seconds (0 to 86400) at its end";
        return false;
    }
    step->milliseconds = int64_t(std::llround(seconds * 1000));
    return true;
}

// Multiplying before dividing keeps rounding from adding up: commands 0, 1 and 2 start at 0, 12
// and 25 ms, and command 77 at exactly 1000.
int64_t StartOfCommand(int64_t index)
{
    return index * 1000 / CL_COMMANDS_PER_SECOND;
}

// Brings an angle into one turn from 0 up to 360; floor makes this work below zero too, so -90
// becomes 270.
float Wrap(float degrees)
{
    return degrees - 360.0f * std::floor(degrees / 360.0f);
}

// Moves on past the steps that end before `now`; an impulse of a step that is
// passed over still goes out.
void AdvanceSteps(cl_mover_t *m, int64_t now)
{
    const std::vector<cl_move_step_t> &steps = m->script->steps;
    while (m->step < steps.size() && now >= m->step_start + steps[m->step].milliseconds) {
        // The start moves by the step's own length, not to `now`, so a step ending in the middle
        // of a command does not delay the later ones.
        m->step_start += steps[m->step].milliseconds;
        m->angles[0] += steps[m->step].pitch_degrees;
        m->angles[1] = Wrap(m->angles[1] + steps[m->step].yaw_degrees);
        m->step++;
        if (m->step < steps.size() && steps[m->step].impulse)
            m->pending_impulse = steps[m->step].impulse;
    }
}

} // namespace

bool CL_ParseMoveScript(const std::string &text, cl_move_script_t *out, std::string *error)
{
    out->steps.clear();
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        cl_move_step_t step;
        std::string fault;
        if (!ParseStep(line, &step, &fault)) {
            *error = "line " + std::to_string(number) + ": " + fault;
            return false;
        }
        out->steps.push_back(step);
    }
    return true;
}

// Keeps only the pointer, so the script must outlive the mover. The first step's impulse is set
// here because AdvanceSteps picks up impulses only on entering a later step.
void CL_StartMover(cl_mover_t *mover, const cl_move_script_t *script)
{
    *mover = cl_mover_t{};
    mover->script = script;
    if (!script->steps.empty()) mover->pending_impulse = script->steps[0].impulse;
}

int CL_CommandMilliseconds(int64_t index)
{
    return int(StartOfCommand(index + 1) - StartOfCommand(index));
}

move_command_t CL_NextMove(cl_mover_t *m)
{
    const int64_t now = StartOfCommand(m->commands);
    AdvanceSteps(m, now);
    move_command_t command{};
    command.msec = uint8_t(CL_CommandMilliseconds(m->commands));
    m->commands++;
    command.impulse = m->pending_impulse;
    // Cleared once sent, so the impulse goes out with a single command.
    m->pending_impulse = 0;
    for (int k = 0; k < 3; k++)
        command.angles[k] = m->angles[k];
    if (m->step < m->script->steps.size()) {
        const cl_move_step_t &step = m->script->steps[m->step];
        command.forward_move = step.forward_move;
        command.side_move = step.side_move;
        command.buttons = step.buttons;
        // The view turns with time: by the end of the step's last command it
        // has turned the whole step.
        const double done = double(StartOfCommand(m->commands) - m->step_start);
        // AdvanceSteps has passed every step that is over, including those of zero length, so the
        // divisor is above 0 here. For "turn 90 0.5" the first command ends at 12 ms and turns
        // 12/500 of 90, or 2.16 degrees; the one from 493 to 506 ms is capped at the full 90.
        const float part = float(std::min(1.0, done / double(step.milliseconds)));
        command.angles[0] += step.pitch_degrees * part;
        command.angles[1] = Wrap(command.angles[1] + step.yaw_degrees * part);
    }
    return command;
}

// Moves the mover on to the start of the next command; a CL_NextMove that follows finds those
// steps already passed.
bool CL_MoverFinished(cl_mover_t *mover)
{
    AdvanceSteps(mover, StartOfCommand(mover->commands));
    return mover->step >= mover->script->steps.size();
}
