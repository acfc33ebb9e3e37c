/*
 * Runs the movement commands of the current client, sv_client with its entity sv_player, between
 * one SV_BeginMoves and one SV_EndMoves per datagram. For each command the input goes into the
 * entity, the game program thinks, the entity's state is copied into the shared player_move,
 * PM_RunMove works on that, and the result is copied back. Obstacles are gathered from the area
 * tree into player_move.phys_ents, and the indices the move reports refer to that list. Players
 * then touch what they ran into, while spectators skip the thinks and the touches.
 */
#include "clients/client_move.h"

#include <cmath>
#include <cstring>

#include "clients/client_program.h"
#include "clients/client_messages.h"
#include "clients/client_record.h"
#include "clients/current_client.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "world/physics.h"
#include "world/player_move.h"
#include "world/world.h"

namespace
{

constexpr double MAX_MOVE_FRAME_TIME = 0.1;
constexpr int BUTTON_ATTACK = 1;
constexpr int BUTTON_JUMP = 2;

// Entities whose touch function already ran for the current datagram.
uint32_t touched[MAX_EDICTS / 32];
// The search box of SV_CollectMoveObstacles.
vec3 search_mins, search_maxs;

// One bit per entity number: entity 37 is bit 5 of word 1.
bool Touched(int number)
{
    return touched[number / 32] & (1u << (number % 32));
}
void MarkTouched(int number)
{
    touched[number / 32] |= 1u << (number % 32);
}

void CopyVector(const float *from, vec3 &to)
{
    memcpy(&to[0], from, sizeof(vec3));
}
void StoreVector(const vec3 &from, float *to)
{
    memcpy(to, &from[0], sizeof(vec3));
}

// The player box's offset from the entity origin: mins − (−16, −16, −24).
vec3 BoxOffset(edict_t *e)
{
    // With mins z at -32 the offset is -8: an entity at z 100 moves as a player at z 92, and
    // TakeBackPlayerMove subtracts the same offset to get back to 100.
    const float *mins = ED_Vector(e, FIELD_MINS);
    vec3 offset;
    for (int k = 0; k < 3; k++)
        offset[k] = mins[k] - pm_player_mins[k];
    return offset;
}

// Boxes that merely share a face count as overlapping, since only a strict gap on some axis rules
// an entity out.
bool Overlaps(edict_t *e)
{
    const float *abs_min = ED_Vector(e, FIELD_ABS_MIN);
    const float *abs_max = ED_Vector(e, FIELD_ABS_MAX);
    for (int k = 0; k < 3; k++)
        if (abs_min[k] > search_maxs[k] || abs_max[k] < search_mins[k]) return false;
    return true;
}

model_t *ModelOfIndex(float index)
{
    int i = PR_FloatToInt(index);
    return i >= 0 && i < MAX_MODELS ? sv.models[i] : nullptr;
}

// Doesn't check for room, so the caller must make sure that the list isn't full. The entity number
// is kept in info, which leads back from a list index to the entity.
void AddObstacle(edict_t *e)
{
    phys_ent_t &pe = player_move.phys_ents[player_move.phys_ent_count++];
    CopyVector(ED_Vector(e, FIELD_ORIGIN), pe.origin);
    pe.info = NUM_FOR_EDICT(e);
    // Only SOLID_BSP entities carry a model; for the others it is null and the mins and maxs
    // describe their shape.
    pe.model = PR_FloatToInt(ED_Float(e, FIELD_SOLID)) == SOLID_BSP
                   ? ModelOfIndex(ED_Float(e, FIELD_MODEL_INDEX))
                   : nullptr;
    CopyVector(ED_Vector(e, FIELD_MINS), pe.mins);
    CopyVector(ED_Vector(e, FIELD_MAXS), pe.maxs);
}

bool IsObstacle(edict_t *e)
{
    int solid = PR_FloatToInt(ED_Float(e, FIELD_SOLID));
    // What the player owns, such as a missile naming the player as owner, doesn't block the
    // player.
    if (ED_Int(e, FIELD_OWNER) == REF_FROM_EDICT(sv_player)) return false;
    if (solid != SOLID_BBOX && solid != SOLID_SLIDEBOX && solid != SOLID_BSP) return false;
    return e != sv_player && Overlaps(e);
}

void FillPlayerMove(const move_command_t *command)
{
    edict_t *e = sv_player;
    vec3 origin, offset = BoxOffset(e);
    CopyVector(ED_Vector(e, FIELD_ORIGIN), origin);
    Vec_Add(origin, offset, player_move.origin);
    CopyVector(ED_Vector(e, FIELD_VELOCITY), player_move.velocity);
    CopyVector(ED_Vector(e, FIELD_VIEW_ANGLE), player_move.angles);
    player_move.command = *command;
    player_move.spectator = sv_client->spectator;
    player_move.dead = ED_Float(e, FIELD_HEALTH) <= 0;
    player_move.fly_mode = PR_FloatToInt(ED_Float(e, FIELD_MOVE_TYPE)) == MOVETYPE_FLY;
    player_move.old_buttons = sv_client->old_buttons;
    player_move.water_jump_time = ED_Float(e, FIELD_TELEPORT_TIME);
    // move_vars is shared between clients, so this client's own gravity and speed limit must be
    // loaded before each move.
    move_vars.entity_gravity = sv_client->ent_gravity;
    move_vars.max_speed = sv_client->max_speed;

    // The world always takes entry 0. The cleared info makes it entity number 0, so standing on
    // the world resolves to that entity.
    phys_ent_t &world = player_move.phys_ents[0];
    memset(&world, 0, sizeof(world));
    world.model = sv.models[1];
    player_move.phys_ent_count = 1;
    for (int k = 0; k < 3; k++) {
        search_mins[k] = player_move.origin[k] - MOVE_SEARCH_DISTANCE;
        search_maxs[k] = player_move.origin[k] + MOVE_SEARCH_DISTANCE;
    }
    SV_CollectMoveObstacles(&area_nodes[0]);
}

void TakeBackPlayerMove()
{
    edict_t *e = sv_player;
    sv_client->old_buttons = player_move.old_buttons;
    ED_Float(e, FIELD_TELEPORT_TIME) = player_move.water_jump_time;
    ED_Float(e, FIELD_WATER_LEVEL) = float(pm_water_level);
    ED_Float(e, FIELD_WATER_TYPE) = float(pm_water_type);
    int flags = PR_FloatToInt(ED_Float(e, FIELD_FLAGS));
    // pm_on_ground is an index into phys_ents, not an entity number. Outside the list it means
    // airborne: the flag is cleared, but the ground entity field keeps its last value.
    if (pm_on_ground >= 0 && pm_on_ground < player_move.phys_ent_count) {
        ED_Float(e, FIELD_FLAGS) = float(flags | FLAG_ONGROUND);
        int number = player_move.phys_ents[pm_on_ground].info;
        ED_Int(e, FIELD_GROUND_ENTITY) = REF_FROM_EDICT(EDICT_NUM(number));
    } else {
        ED_Float(e, FIELD_FLAGS) = float(flags & ~FLAG_ONGROUND);
    }
    vec3 origin, offset = BoxOffset(e);
    Vec_Subtract(player_move.origin, offset, origin);
    StoreVector(origin, ED_Vector(e, FIELD_ORIGIN));
    StoreVector(player_move.velocity, ED_Vector(e, FIELD_VELOCITY));
    StoreVector(player_move.angles, ED_Vector(e, FIELD_VIEW_ANGLE));
}

// Each entity the move ran into is touched once per datagram.
void RunTouches()
{
    for (int i = 0; i < player_move.touch_count; i++) {
        int index = player_move.touch_index[i];
        if (index < 0 || index >= player_move.phys_ent_count) continue;
        int number = player_move.phys_ents[index].info;
        edict_t *e = EDICT_NUM(number);
        int32_t touch = ED_Int(e, FIELD_TOUCH);
        if (!touch || Touched(number)) continue;
        PR_GlobalInt(GLOBAL_SELF) = REF_FROM_EDICT(e);
        PR_GlobalInt(GLOBAL_OTHER) = REF_FROM_EDICT(sv_player);
        PR_ExecuteProgram(touch);
        MarkTouched(number);
    }
}

void ApplyCommandToEntity(edict_t *e, const move_command_t *command)
{
    bool fixed = ED_Float(e, FIELD_FIX_ANGLE) != 0;
    float *view_angle = ED_Vector(e, FIELD_VIEW_ANGLE);
    if (!fixed) StoreVector(command->angles, view_angle);
    ED_Float(e, FIELD_BUTTON_0) = float(command->buttons & BUTTON_ATTACK);
    // The jump bit has the value 2, so the shift makes the field 0 or 1 like the attack field.
    ED_Float(e, FIELD_BUTTON_2) = float((command->buttons & BUTTON_JUMP) >> 1);
    // A zero impulse leaves the field alone, so an impulse still waiting there isn't wiped by a
    // later command.
    if (command->impulse) ED_Float(e, FIELD_IMPULSE) = command->impulse;

    // A dead player's view and buttons still follow the command, but the body angles stay as they
    // are.
    if (ED_Float(e, FIELD_HEALTH) <= 0) return;
    float *angles = ED_Vector(e, FIELD_ANGLES);
    if (!fixed) {
        // The body tilts a third as far as the view and with the opposite sign: a view pitch of 30
        // gives -10.
        angles[0] = -view_angle[0] / 3;
        angles[1] = view_angle[1];
    }
    vec3 current, velocity;
    CopyVector(angles, current);
    CopyVector(ED_Vector(e, FIELD_VELOCITY), velocity);
    angles[2] = 4 * SV_ViewRoll(current, velocity);
}

} // namespace

// Clearing once per datagram, not per command, keeps an entity from being touched again by the
// datagram's later commands.
void SV_BeginMoves()
{
    memset(touched, 0, sizeof(touched));
}

// The post-think runs once per datagram, whereas the pre-think runs for each piece of each
// command.
void SV_EndMoves()
{
    edict_t *e = sv_player;
    if (sv_client->spectator) {
        if (spectator_think_fn) SV_RunEntityFunction(spectator_think_fn, e, true);
        return;
    }
    SV_RunEntityFunction(PR_GlobalInt(GLOBAL_PLAYER_POST_THINK_FN), e, true);
    SV_RunNewMissile();
}

void SV_RunMove(const move_command_t *command)
{
    if (command->msec > MAX_MOVE_MSEC) {
        // Works on a copy, because the caller's command must keep its length and impulse. The
        // halving recurs: 200 ms becomes two of 100, then four runs of 50.
        move_command_t half = *command;
        half.msec = uint8_t(command->msec / 2);
        SV_RunMove(&half);
        half.impulse = 0; // the impulse acts in the first piece only
        SV_RunMove(&half);
        return;
    }
    edict_t *e = sv_player;
    ApplyCommandToEntity(e, command);

    // The command's duration is the time step of the thinks around it: a
    // think falls inside the command when it is due within that many seconds.
    host_frame_time = command->msec * 0.001;
    if (host_frame_time > MAX_MOVE_FRAME_TIME) host_frame_time = MAX_MOVE_FRAME_TIME;

    if (!sv_client->spectator) {
        PR_GlobalFloat(GLOBAL_FRAME_TIME) = float(host_frame_time);
        SV_RunEntityFunction(PR_GlobalInt(GLOBAL_PLAYER_PRE_THINK_FN), e, true);
        SV_RunThinks(e);
    }

    // Filled only after the thinks, so that changes they made to velocity, health or position
    // count in this move.
    FillPlayerMove(command);
    PM_RunMove();
    TakeBackPlayerMove();

    if (sv_client->spectator) return;
    SV_LinkEntity(e, true);
    RunTouches();
}

float SV_ViewRoll(const vec3 &angles, const vec3 &velocity)
{
    vec3 forward, right, up;
    Vec_FromAngles(angles, forward, right, up);
    float side = Vec_Dot(velocity, right);
    float sign = side < 0 ? -1.0f : 1.0f;
    side = std::fabs(side);
    float value = cl_rollangle.value;
    // Below cl_rollspeed the roll grows linearly, above it stays at cl_rollangle. With an angle of
    // 2 and a speed of 200, a sideways speed of -100 gives -1. A cl_rollspeed of 0 never reaches
    // the division, since side isn't negative here.
    if (side < cl_rollspeed.value)
        side = side * value / cl_rollspeed.value;
    else
        side = value;
    return side * sign;
}

bool SV_CollectMoveObstacles(area_node_t *node)
{
    area_link_t *list = &node->solid_edicts;
    for (area_link_t *link = list->next; link != list; link = link->next) {
        edict_t *e = EDICT_FROM_AREA(link);
        if (!IsObstacle(e)) continue;
        // Tested only once another obstacle has been found, so a list that is exactly filled still
        // counts as success. The false passes up through the recursion and ends the whole search.
        if (player_move.phys_ent_count == MAX_PHYS_ENTS) return false;
        AddObstacle(e);
    }
    if (node->axis == -1) return true;
    // The first child lies above the dividing plane, the second below. With dist 100, a box from
    // 50 to 150 searches both, one from 120 to 150 only the first.
    if (search_maxs[node->axis] > node->dist && !SV_CollectMoveObstacles(node->children[0]))
        return false;
    if (search_mins[node->axis] < node->dist) return SV_CollectMoveObstacles(node->children[1]);
    return true;
}
