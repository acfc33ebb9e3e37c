// Builtins that look into the world: line traces, point contents, the check
// client that monsters look for and the aiming help for shots.
#include <cstdlib>

#include "common/info.h"
#include "clients/server_static.h"
#include "console/server_variables.h"
#include "progs/builtins_internal.h"
#include "progs/level_state.h"
#include "world/model.h"
#include "world/world.h"

namespace
{

constexpr double CHECK_CLIENT_INTERVAL = 0.1;
constexpr int FLAG_NO_TARGET = 128;
constexpr int DAMAGE_AIM = 2;
// Limits only the trace straight ahead in PF_aim; the search over entities has no distance limit
// of its own.
constexpr float AIM_RANGE = 2048;

// The visibility row of the check client's eye leaf, one bit per leaf.
uint8_t check_row[VIS_ROW_BYTES];

// Used for both corners of the box in TracePoint, which shrinks the box trace to a line.
const vec3 zero_vec{{0, 0, 0}};

vec3 EyePoint(edict_t *e)
{
    vec3 eye;
    Vec_Add(PF_EntVec(e, FIELD_ORIGIN), PF_EntVec(e, FIELD_VIEW_OFFSET), eye);
    return eye;
}

// Leaf index (leaf number - 1) of a point in the world model.
int WorldLeafIndex(const vec3 &point)
{
    model_t *world = sv.world_model;
    // Visibility bits leave out leaf 0, so leaf 1 has bit 0. Leaf 0 itself gives -1, which must be
    // rejected before it is used as a bit index.
    return int(Mod_PointInLeaf(point, world) - world->leafs) - 1;
}

bool Targetable(edict_t *e)
{
    return !e->free && ED_Float(e, FIELD_HEALTH) > 0 &&
           !(PF_EntInt(e, FIELD_FLAGS) & FLAG_NO_TARGET);
}

// Takes the next targetable client slot in turn and stores its visibility row for PF_check_client.
// After slot 5 it tries 6, 7 and so on, wraps to 1 and ends at 5. The previous slot is accepted
// without a test, which ends the loop when nobody qualifies, so the caller must check the result
// again.
void ChooseCheckClient()
{
    int previous = sv.check_client;
    int start;
    if (previous < 1) {
        previous = 1;
        start = 2;
    } else if (previous >= MAX_CLIENTS) {
        previous = MAX_CLIENTS;
        start = 1;
    } else {
        start = previous + 1;
    }
    int chosen = start;
    for (;; chosen = chosen == MAX_CLIENTS ? 1 : chosen + 1) {
        if (chosen == previous || Targetable(EDICT_NUM(chosen))) break;
    }

    // Bits past the bytes copied below must read as not visible, not as leftovers of an earlier
    // row.
    std::memset(check_row, 0, sizeof(check_row));
    model_t *world = sv.world_model;
    bsp_leaf_t *leaf = Mod_PointInLeaf(EyePoint(EDICT_NUM(chosen)), world);
    const uint8_t *row = Mod_LeafVisRow(leaf, world);
    // Rounds up to whole bytes: 9 leaves need 2. The cap keeps the copy inside check_row.
    int bytes = (world->vis_leaf_count + 7) / 8;
    if (bytes > int(sizeof(check_row))) bytes = int(sizeof(check_row));
    if (bytes > 0) std::memcpy(check_row, row, size_t(bytes));
    sv.check_client = chosen;
    sv.check_time = sv.time;
}

// Team 0 counts as no team, so two such entities are never team mates, even with teamplay on.
bool SameTeam(edict_t *a, edict_t *b)
{
    return teamplay.value != 0 && ED_Float(a, FIELD_TEAM) > 0 &&
           ED_Float(a, FIELD_TEAM) == ED_Float(b, FIELD_TEAM);
}

bool NoAim(int shooter)
{
    client_record_t *client = PF_ClientOfNumber(shooter);
    return client && std::atoi(Info_ValueForKey(client->userinfo, "noaim")) > 0;
}

trace_result_t TracePoint(const vec3 &start, const vec3 &end, int kind, edict_t *ignore)
{
    return SV_TraceBox(start, zero_vec, zero_vec, end, kind, ignore);
}

} // namespace

void PF_trace_line()
{
    vec3 start = PF_Vector(0), end = PF_Vector(1);
    int kind = PF_Int(2);
    edict_t *ignore = PF_Entity(3);
    trace_result_t trace = TracePoint(start, end, kind, ignore);
    pr_globals[GLOBAL_TRACE_ALL_SOLID].f = float(trace.all_solid);
    pr_globals[GLOBAL_TRACE_START_SOLID].f = float(trace.start_solid);
    pr_globals[GLOBAL_TRACE_FRACTION].f = trace.fraction;
    pr_globals[GLOBAL_TRACE_IN_WATER].f = float(trace.in_water);
    pr_globals[GLOBAL_TRACE_IN_OPEN].f = float(trace.in_open);
    std::memcpy(PR_GlobalVector(GLOBAL_TRACE_END_POS), trace.end_pos.v, sizeof(vec3));
    std::memcpy(PR_GlobalVector(GLOBAL_TRACE_PLANE_NORMAL), trace.plane_normal.v, sizeof(vec3));
    pr_globals[GLOBAL_TRACE_PLANE_DIST].f = trace.plane_dist;
    // A trace that hit no entity stores reference 0, which is the world.
    pr_globals[GLOBAL_TRACE_ENTITY].i = trace.ent ? REF_FROM_EDICT(trace.ent) : 0;
}

void PF_check_client()
{
    // Between choices all callers share the same client and row, so the row can lag behind the
    // client's movement by about the interval.
    if (sv.time - sv.check_time >= CHECK_CLIENT_INTERVAL) ChooseCheckClient();

    edict_t *check = EDICT_NUM(sv.check_client);
    // The world is the answer for "nobody"; it is set first so that the early returns below leave
    // it in place.
    PF_ReturnEntity(sv.edicts);
    if (check->free || ED_Float(check, FIELD_HEALTH) <= 0) return;
    int leaf = WorldLeafIndex(EyePoint(PF_Self()));
    // The range test comes before the bit lookup. Leaf index 10, for example, is bit 2 of byte 1.
    if (leaf < 0 || leaf >= sv.world_model->vis_leaf_count ||
        !(check_row[leaf >> 3] & (1 << (leaf & 7))))
        return;
    PF_ReturnEntity(check);
}

void PF_point_contents()
{
    PF_ReturnFloat(float(SV_WorldContents(PF_Vector(0))));
}

void PF_aim()
{
    int shooter_number = PF_EntityNumber(0);
    edict_t *shooter = EDICT_NUM(shooter_number);
    vec3 forward;
    std::memcpy(forward.v, PR_GlobalVector(GLOBAL_FORWARD_VECTOR), sizeof(vec3));
    // The unchanged forward vector is the answer unless a better target is found, so each early
    // return below keeps it.
    PF_ReturnVector(forward);

    vec3 start = PF_EntVec(shooter, FIELD_ORIGIN);
    start[2] += 20;
    if (NoAim(shooter_number)) return;

    vec3 end;
    Vec_MulAdd(start, AIM_RANGE, forward, end);
    trace_result_t trace = TracePoint(start, end, MOVE_NORMAL, shooter);
    if (trace.ent && ED_Float(trace.ent, FIELD_TAKE_DAMAGE) == DAMAGE_AIM &&
        !SameTeam(shooter, trace.ent))
        return;

    edict_t *best = nullptr;
    // The starting value is the smallest cosine accepted between forward and the target direction:
    // 0.5 would admit targets up to 60 degrees off.
    float best_value = sv_aim.value;
    for (int i = 1; i < sv.num_edicts; i++) {
        edict_t *e = EDICT_NUM(i);
        if (ED_Float(e, FIELD_TAKE_DAMAGE) != DAMAGE_AIM || e == shooter || SameTeam(shooter, e))
            continue;
        vec3 target, dir;
        // Half of mins + maxs, added to the origin, is the middle of the box: heights -24 and 40
        // put it 8 above the origin.
        Vec_Add(PF_EntVec(e, FIELD_MINS), PF_EntVec(e, FIELD_MAXS), target);
        Vec_MulAdd(PF_EntVec(e, FIELD_ORIGIN), 0.5f, target, target);
        Vec_Subtract(target, start, dir);
        Vec_Normalize(dir);
        float value = Vec_Dot(dir, forward);
        if (value < best_value) continue;
        // The costly trace runs only for candidates at least as well aligned as the best so far,
        // and counts only if it hits this very entity.
        if (TracePoint(start, target, MOVE_NORMAL, shooter).ent == e) {
            best = e;
            best_value = value;
        }
    }
    if (!best) return;

    vec3 d, result;
    // Keeps the horizontal heading of forward and corrects only the height. With forward (1 0 0)
    // and a target offset of (100 20 50), the result before normalizing is (100 0 50).
    Vec_Subtract(PF_EntVec(best, FIELD_ORIGIN), PF_EntVec(shooter, FIELD_ORIGIN), d);
    Vec_Scale(forward, Vec_Dot(d, forward), result);
    result[2] = d[2];
    Vec_Normalize(result);
    PF_ReturnVector(result);
}
