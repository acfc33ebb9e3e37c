// Tracing a moving box against the level and every solid entity linked in the
// area nodes that the move's bounds reach.
#include "progs/level_state.h"
#include "sys/error.h"
#include "world/world_internal.h"

namespace
{

// Clips a box move against the world entity first, then against the solid lists of the area nodes
// its bounds reach. One move_clip_t goes down the whole recursion: a nearer hit, or one that
// starts in solid, replaces its trace, and later entities are compared with that result.
// SV_EntityStuck takes the same path with start and end equal and reads only start_solid.
struct move_clip_t {
    vec3 box_mins, box_maxs; // bounds of the whole move
    const vec3 *mins, *maxs; // the mover's box
    vec3 mins2, maxs2;       // the box used against monsters
    const vec3 *start, *end;
    trace_result_t trace;
    int type;
    edict_t *pass;
};

bool MoveBoundsOverlap(const move_clip_t *clip, edict_t *t)
{
    const vec3 &tmin = SV_EntVec(t, FIELD_ABS_MIN), &tmax = SV_EntVec(t, FIELD_ABS_MAX);
    for (int k = 0; k < 3; k++)
        if (clip->box_mins[k] > tmax[k] || clip->box_maxs[k] < tmin[k]) return false;
    return true;
}

// The mover's own missiles and its owner do not block it.
bool OwnedByOrOwns(edict_t *t, edict_t *pass)
{
    int32_t pass_ref = REF_FROM_EDICT(pass);
    return ED_Int(t, FIELD_OWNER) == pass_ref || ED_Int(pass, FIELD_OWNER) == REF_FROM_EDICT(t);
}

void ClipToLinks(area_node_t *node, move_clip_t *clip)
{
    for (area_link_t *l = node->solid_edicts.next; l != &node->solid_edicts; l = l->next) {
        edict_t *t = EDICT_FROM_AREA(l);
        float solid = ED_Float(t, FIELD_SOLID);
        if (solid == SOLID_NOT || t == clip->pass) continue;
        if (solid == SOLID_TRIGGER) SV_Error("Trigger in clipping list");
        if (clip->type == MOVE_NO_MONSTERS && solid != SOLID_BSP) continue;
        if (!MoveBoundsOverlap(clip, t)) continue;
        // Points never hit points.
        if (clip->pass && ED_Vector(clip->pass, FIELD_SIZE)[0] != 0 &&
            ED_Vector(t, FIELD_SIZE)[0] == 0)
            continue;
        // Nothing further can change a move already held entirely in solid.
        if (clip->trace.all_solid) return;
        // pass may be null, and OwnedByOrOwns reads its fields, so it is tested first.
        if (clip->pass && OwnedByOrOwns(t, clip->pass)) continue;

        bool monster = SV_EntInt(t, FIELD_FLAGS) & FLAG_MONSTER;
        trace_result_t trace =
            SV_TraceAgainstEntity(t, *clip->start, monster ? clip->mins2 : *clip->mins,
                                  monster ? clip->maxs2 : *clip->maxs, *clip->end);
        if (trace.all_solid || trace.start_solid || trace.fraction < clip->trace.fraction) {
            trace.ent = t;
            if (clip->trace.start_solid) {
                clip->trace = trace;
                // Once the start was found in solid that stays true, even when the replacing trace
                // began in the open.
                clip->trace.start_solid = 1;
            } else {
                clip->trace = trace;
            }
        }
    }
    // Must come before the descent: an axis of -1 would index outside the bounds.
    if (node->axis == -1) return;
    // Bounds that straddle the plane go down both sides: with dist 0, -10..20 visits both children
    // and 5..20 only the upper.
    if (clip->box_maxs[node->axis] > node->dist) ClipToLinks(node->children[0], clip);
    if (clip->box_mins[node->axis] < node->dist) ClipToLinks(node->children[1], clip);
}

} // namespace

trace_result_t SV_TraceBox(const vec3 &start, const vec3 &mins, const vec3 &maxs, const vec3 &end,
                           int type, edict_t *pass)
{
    move_clip_t clip{};
    // The world's result is the fraction every entity has to beat.
    clip.trace = SV_TraceAgainstEntity(sv.edicts, start, mins, maxs, end);
    clip.start = &start;
    clip.end = &end;
    clip.mins = &mins;
    clip.maxs = &maxs;
    clip.type = type;
    clip.pass = pass;
    if (type == MOVE_MISSILE) {
        for (int k = 0; k < 3; k++) {
            clip.mins2[k] = -15;
            clip.maxs2[k] = 15;
        }
    } else {
        clip.mins2 = mins;
        clip.maxs2 = maxs;
    }
    // The bounds cover both ends of the move plus one unit. For a missile going from 0 to 100 on
    // an axis they are -16..116, and the same from 100 to 0.
    for (int k = 0; k < 3; k++) {
        if (end[k] > start[k]) {
            clip.box_mins[k] = start[k] + clip.mins2[k] - 1;
            clip.box_maxs[k] = end[k] + clip.maxs2[k] + 1;
        } else {
            clip.box_mins[k] = end[k] + clip.mins2[k] - 1;
            clip.box_maxs[k] = start[k] + clip.maxs2[k] + 1;
        }
    }
    if (area_node_count > 0) ClipToLinks(area_nodes, &clip);
    return clip.trace;
}

edict_t *SV_EntityStuck(edict_t *e)
{
    const vec3 &origin = SV_EntVec(e, FIELD_ORIGIN);
    trace_result_t trace = SV_TraceBox(origin, SV_EntVec(e, FIELD_MINS), SV_EntVec(e, FIELD_MAXS),
                                       origin, MOVE_NORMAL, e);
    return trace.start_solid ? sv.edicts : nullptr;
}
