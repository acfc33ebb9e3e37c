// One movement command: friction, acceleration, jumping, swimming, climbing
// out of water and the position's ground and water state.
#include "world/map_format.h"
#include "world/physics.h"
#include "world/player_move_internal.h"

player_move_t player_move;
vec3 pm_forward, pm_right, pm_up;
int32_t pm_on_ground = -1;
float pm_frame_time;
int32_t pm_water_level;
int32_t pm_water_type = CONTENTS_EMPTY;
const vec3 pm_player_mins = {{-16, -16, -24}};
const vec3 pm_player_maxs = {{16, 16, 32}};

namespace
{

constexpr float JUMP_SPEED = 270;
constexpr float SWIM_UP_WATER = 100;
constexpr float SWIM_UP_SLIME = 80;
constexpr float SWIM_UP_OTHER = 50;
constexpr float FLY_JUMP_SPEED = 90;
constexpr float WATER_JUMP_FORWARD = 50;
constexpr float WATER_JUMP_UP = 310;
constexpr float WATER_JUMP_TIME = 2;
constexpr float WATER_SINK_SPEED = 60;
constexpr float WATER_SPEED_FACTOR = 0.7f;
constexpr float AIR_WISH_SPEED_CAP = 30;
constexpr float GROUND_LEAVING_SPEED = 180; // rising faster than this is never on ground
constexpr float SPECTATOR_FRICTION = 1.5f;
constexpr float NUDGE_STEP = 1.0f / 8;
constexpr float EYES_HEIGHT = 22;
constexpr float LEDGE_PROBE_DISTANCE = 16;
constexpr float LEDGE_PROBE_DEPTH = 34;

bool OnGround()
{
    return pm_on_ground != -1;
}

// The unit wish direction and the wish speed of a wish velocity, capped at limit.
float WishDirection(const vec3 &wish_velocity, float limit, vec3 &wish_dir)
{
    wish_dir = wish_velocity;
    float wish_speed = Vec_Normalize(wish_dir);
    return wish_speed > limit ? limit : wish_speed;
}

void AddScaled(vec3 &velocity, float amount, const vec3 &dir)
{
    Vec_MulAdd(velocity, amount, dir, velocity);
}

// Adds factor x frame time x wish speed along the wish direction, but never
// past the wish speed; false when the player already goes that fast.
bool AddSpeed(const vec3 &wish_dir, float wish_speed, float factor)
{
    float add = wish_speed - Vec_Dot(player_move.velocity, wish_dir);
    if (add <= 0) return false;
    float step = factor * pm_frame_time * wish_speed;
    AddScaled(player_move.velocity, step < add ? step : add, wish_dir);
    return true;
}

void Accelerate(const vec3 &wish_dir, float wish_speed, float factor)
{
    if (player_move.dead || player_move.water_jump_time != 0) return;
    AddSpeed(wish_dir, wish_speed, factor);
}

// The command's forward and side moves along the direction vectors, all three axes.
vec3 WishVelocity()
{
    const move_command_t &cmd = player_move.command;
    vec3 wish_velocity;
    for (int i = 0; i < 3; i++)
        wish_velocity[i] = pm_forward[i] * cmd.forward_move + pm_right[i] * cmd.side_move;
    return wish_velocity;
}

// The speed gained is capped at 30 along the wish direction, but the step is
// still taken from the uncapped wish speed.
void AirAccelerate(const vec3 &wish_dir, float wish_speed, float factor)
{
    if (player_move.dead || player_move.water_jump_time != 0) return;
    float capped = wish_speed < AIR_WISH_SPEED_CAP ? wish_speed : AIR_WISH_SPEED_CAP;
    float add = capped - Vec_Dot(player_move.velocity, wish_dir);
    if (add <= 0) return;
    float step = factor * wish_speed * pm_frame_time;
    AddScaled(player_move.velocity, step < add ? step : add, wish_dir);
}

// Spectators fly through everything; one that wishes no faster than it
// already goes coasts in place while its velocity decays.
void SpectatorMove()
{
    vec3 &velocity = player_move.velocity;
    float speed = Vec_Length(velocity);
    if (speed < 1) {
        velocity = vec3{};
    } else {
        float control = speed < move_vars.stop_speed ? move_vars.stop_speed : speed;
        float new_speed = speed - control * move_vars.friction * SPECTATOR_FRICTION * pm_frame_time;
        if (new_speed < 0) new_speed = 0;
        Vec_Scale(velocity, new_speed / speed, velocity);
    }

    Vec_Normalize(pm_forward);
    Vec_Normalize(pm_right);
    vec3 wish_velocity = WishVelocity();
    wish_velocity[2] += player_move.command.up_move;
    vec3 wish_dir;
    float wish_speed = WishDirection(wish_velocity, move_vars.spectator_max_speed, wish_dir);
    if (!AddSpeed(wish_dir, wish_speed, move_vars.accelerate)) return;
    AddScaled(player_move.origin, pm_frame_time, velocity);
}

// A player stuck in solid tries the 26 positions around it, 1/8 unit away
// on each axis; z varies slowest.
void NudgePosition()
{
    static const float sign[3] = {0, -1, 1};
    const vec3 base = player_move.origin;
    vec3 positions[27];
    int count = 0;
    for (float dz : sign)
        for (float dx : sign)
            for (float dy : sign)
                positions[count++] = vec3{{base[0] + dx * NUDGE_STEP, base[1] + dy * NUDGE_STEP,
                                           base[2] + dz * NUDGE_STEP}};
    int free = PM_FirstFreePosition(positions, count);
    player_move.origin = free >= 0 ? positions[free] : base;
}

void CategorizeGround()
{
    if (player_move.velocity[2] > GROUND_LEAVING_SPEED) {
        pm_on_ground = -1;
        return;
    }
    vec3 below = player_move.origin;
    below[2] -= 1;
    player_trace_t trace = PM_TraceBox(player_move.origin, below);
    pm_on_ground = PM_IsGroundNormal(trace.plane_normal[2]) ? trace.ent : -1;
    if (OnGround()) {
        player_move.water_jump_time = 0;
        if (!trace.start_solid && !trace.all_solid) player_move.origin = trace.end_pos;
    }
    if (trace.ent > 0) PM_AddTouch(trace.ent); // standing on an entity other than the world
}

// Feet, waist and eyes probed in turn; the type is the liquid at the feet.
void CategorizeWater()
{
    pm_water_level = 0;
    pm_water_type = CONTENTS_EMPTY;
    vec3 point = player_move.origin;
    point[2] = player_move.origin[2] + pm_player_mins[2] + 1;
    int32_t contents = PM_WorldContents(point);
    if (contents > CONTENTS_WATER) return;
    pm_water_type = contents;
    pm_water_level = 1;
    point[2] = player_move.origin[2] + (pm_player_mins[2] + pm_player_maxs[2]) * 0.5f;
    if (PM_WorldContents(point) > CONTENTS_WATER) return;
    pm_water_level = 2;
    point[2] = player_move.origin[2] + EYES_HEIGHT;
    if (PM_WorldContents(point) <= CONTENTS_WATER) pm_water_level = 3;
}

void CategorizePosition()
{
    CategorizeGround();
    CategorizeWater();
}

// Facing a ledge from waist-deep water throws the player up and out.
void CheckWaterJump()
{
    if (player_move.water_jump_time != 0 || player_move.fly_mode) return;
    if (player_move.velocity[2] < -GROUND_LEAVING_SPEED) return;
    vec3 flat = {{pm_forward[0], pm_forward[1], 0}};
    Vec_Normalize(flat);
    vec3 spot;
    Vec_MulAdd(player_move.origin, 24, flat, spot);
    spot[2] += 8;
    if (PM_WorldContents(spot) != CONTENTS_SOLID) return;
    spot[2] += 24;
    if (PM_WorldContents(spot) != CONTENTS_EMPTY) return;
    Vec_Scale(flat, WATER_JUMP_FORWARD, player_move.velocity);
    player_move.velocity[2] = WATER_JUMP_UP;
    player_move.water_jump_time = WATER_JUMP_TIME;
    player_move.old_buttons |= MOVE_BUTTON_JUMP;
}

void Jump()
{
    if (player_move.dead) { // no jump until the button is released after respawning
        player_move.old_buttons |= MOVE_BUTTON_JUMP;
        return;
    }
    if (player_move.water_jump_time != 0) {
        player_move.water_jump_time -= pm_frame_time;
        if (player_move.water_jump_time < 0) player_move.water_jump_time = 0;
        return;
    }
    if (player_move.fly_mode) {
        player_move.velocity[2] = FLY_JUMP_SPEED;
        return;
    }
    if (pm_water_level >= 2) {
        pm_on_ground = -1;
        player_move.velocity[2] = pm_water_type == CONTENTS_WATER   ? SWIM_UP_WATER
                                  : pm_water_type == CONTENTS_SLIME ? SWIM_UP_SLIME
                                                                    : SWIM_UP_OTHER;
        return;
    }
    if (!OnGround() || (player_move.old_buttons & MOVE_BUTTON_JUMP)) return;
    pm_on_ground = -1;
    player_move.velocity[2] += JUMP_SPEED;
    player_move.old_buttons |= MOVE_BUTTON_JUMP;
}

// Nothing under the leading edge within 34 units: the player is at a drop.
bool AtDropOff(float speed)
{
    vec3 start, end;
    const vec3 &origin = player_move.origin;
    const vec3 &velocity = player_move.velocity;
    start[0] = end[0] = origin[0] + velocity[0] / speed * LEDGE_PROBE_DISTANCE;
    start[1] = end[1] = origin[1] + velocity[1] / speed * LEDGE_PROBE_DISTANCE;
    start[2] = origin[2] + pm_player_mins[2];
    end[2] = start[2] - LEDGE_PROBE_DEPTH;
    return PM_TraceBox(start, end).fraction == 1;
}

void Friction()
{
    if (player_move.water_jump_time != 0) return;
    vec3 &velocity = player_move.velocity;
    float speed = Vec_Length(velocity);
    if (speed < 1) {
        velocity[0] = velocity[1] = 0;
        return;
    }
    float friction = move_vars.friction;
    if (OnGround() && AtDropOff(speed)) friction *= 2;

    float drop = 0;
    if (pm_water_level >= 2) {
        drop = speed * move_vars.water_friction * float(pm_water_level) * pm_frame_time;
    } else if (OnGround() || player_move.fly_mode) {
        float control = speed < move_vars.stop_speed ? move_vars.stop_speed : speed;
        drop = control * friction * pm_frame_time;
    }
    float new_speed = speed - drop;
    if (new_speed < 0) new_speed = 0;
    Vec_Scale(velocity, new_speed / speed, velocity);
}

// Swimming and flying: full three-axis wish, then a step up of 19 units onto
// whatever lies under the destination.
void SwimOrFlyMove(bool swimming)
{
    const move_command_t &cmd = player_move.command;
    vec3 wish_velocity = WishVelocity();
    if (swimming && !cmd.forward_move && !cmd.side_move && !cmd.up_move)
        wish_velocity[2] -= WATER_SINK_SPEED;
    else
        wish_velocity[2] += cmd.up_move;
    vec3 wish_dir;
    float wish_speed = WishDirection(wish_velocity, move_vars.max_speed, wish_dir);
    if (swimming) wish_speed *= WATER_SPEED_FACTOR;
    Accelerate(wish_dir, wish_speed, move_vars.water_accelerate);

    vec3 dest, start;
    Vec_MulAdd(player_move.origin, pm_frame_time, player_move.velocity, dest);
    start = dest;
    start[2] += PM_STEP_SIZE + 1;
    player_trace_t trace = PM_TraceBox(start, dest);
    if (!trace.start_solid && !trace.all_solid)
        player_move.origin = trace.end_pos;
    else
        PM_SlideMove();
}

void ApplyGravity()
{
    player_move.velocity[2] -= move_vars.entity_gravity * move_vars.gravity * pm_frame_time;
}

void WalkMove()
{
    pm_forward[2] = 0;
    pm_right[2] = 0;
    Vec_Normalize(pm_forward);
    Vec_Normalize(pm_right);
    vec3 wish_velocity = WishVelocity();
    wish_velocity[2] = 0;
    vec3 wish_dir;
    float wish_speed = WishDirection(wish_velocity, move_vars.max_speed, wish_dir);

    if (OnGround()) {
        player_move.velocity[2] = 0;
        Accelerate(wish_dir, wish_speed, move_vars.accelerate);
        ApplyGravity();
        PM_StepSlideMove();
        return;
    }
    // Two passes: an airborne player loses twice the gravity step per command.
    for (int pass = 0; pass < 2; pass++) {
        AirAccelerate(wish_dir, wish_speed, move_vars.accelerate);
        ApplyGravity();
    }
    PM_SlideMove();
}

} // namespace

void PM_AddTouch(int32_t ent)
{
    if (player_move.touch_count < PM_MAX_TOUCH)
        player_move.touch_index[player_move.touch_count++] = ent;
}

void PM_RunMove()
{
    player_move.touch_count = 0;
    pm_frame_time = float(player_move.command.msec * 0.001);
    Vec_FromAngles(player_move.angles, pm_forward, pm_right, pm_up);

    if (player_move.spectator) {
        SpectatorMove();
        return;
    }

    NudgePosition();
    player_move.angles = player_move.command.angles;
    CategorizePosition();
    if (pm_water_level == 2) CheckWaterJump();
    if (player_move.velocity[2] < 0) player_move.water_jump_time = 0;
    if (player_move.command.buttons & MOVE_BUTTON_JUMP)
        Jump();
    else
        player_move.old_buttons &= ~MOVE_BUTTON_JUMP;
    Friction();

    if (pm_water_level >= 2)
        SwimOrFlyMove(true);
    else if (player_move.fly_mode)
        SwimOrFlyMove(false);
    else
        WalkMove();
    CategorizePosition();
}

void PM_ResetState()
{
    player_move = player_move_t{};
    pm_forward = pm_right = pm_up = vec3{};
    pm_on_ground = -1;
    pm_frame_time = 0;
    pm_water_level = 0;
    pm_water_type = CONTENTS_EMPTY;
}
