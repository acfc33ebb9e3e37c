// The area tree: a coarse split of the level into 31 regions, each holding the
// trigger and solid entities whose boxes lie in it and in neither half below.
// Linking records an entity's BSP leafs and fires the triggers it touches.
#include "progs/level_state.h"
#include "world/world_internal.h"

area_node_t area_nodes[AREA_NODE_COUNT];
int32_t area_node_count;

namespace
{

void ClearLink(area_link_t *l)
{
    l->prev = l->next = l;
}

void RemoveLink(area_link_t *l)
{
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

// Appends l at the end of the list: before the head.
void InsertLinkBefore(area_link_t *l, area_link_t *before)
{
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

area_node_t *SV_SplitAreaNode(int depth, const vec3 &mins, const vec3 &maxs)
{
    area_node_t *node = &area_nodes[area_node_count++];
    ClearLink(&node->trigger_edicts);
    ClearLink(&node->solid_edicts);
    if (depth == AREA_TREE_DEPTH) {
        node->axis = -1;
        node->children[0] = node->children[1] = nullptr;
        return node;
    }
    node->axis = (maxs[0] - mins[0]) > (maxs[1] - mins[1]) ? 0 : 1;
    node->dist = 0.5f * (mins[node->axis] + maxs[node->axis]);
    vec3 upper_mins = mins, lower_maxs = maxs;
    upper_mins[node->axis] = node->dist;
    lower_maxs[node->axis] = node->dist;
    node->children[0] = SV_SplitAreaNode(depth + 1, upper_mins, maxs);
    node->children[1] = SV_SplitAreaNode(depth + 1, mins, lower_maxs);
    return node;
}

// The side(s) of a node's plane that the box occupies: bit 1 front, bit 2 back.
int BoxSides(const vec3 &mins, const vec3 &maxs, const plane_t *plane)
{
    if (plane->type < 3) {
        if (plane->dist <= mins[plane->type]) return 1;
        if (plane->dist >= maxs[plane->type]) return 2;
        return 3;
    }
    return BoxOnPlaneSide(mins, maxs, plane);
}

// Subtrees may be shared by several nodes, so a walk could meet the same
// node a number of times that grows with the powers of two: it stops once the
// leaf list is full, and after four times as many visits as a tree of the
// most nodes and leafs that child numbers can name could take.
constexpr int64_t MAX_LEAF_WALK_VISITS = 4 * 65536;

struct leaf_walk_t {
    edict_t *e;
    const vec3 &mins, &maxs;
    int64_t visits_left;
};

void FindTouchedLeafs(leaf_walk_t &walk, bsp_node_t *node)
{
    if (walk.visits_left-- <= 0 || walk.e->num_leafs == MAX_ENTITY_LEAFS) return;
    if (node->contents == CONTENTS_SOLID) return;
    if (node->contents < 0) {
        auto *leaf = reinterpret_cast<bsp_leaf_t *>(node);
        // The outside leaf is solid in a sound map; in any other it would get the
        // number -1, which has no bit in a visibility row.
        if (leaf == sv.world_model->leafs) return;
        walk.e->leafnums[walk.e->num_leafs++] = int16_t(leaf - sv.world_model->leafs - 1);
        return;
    }
    int sides = BoxSides(walk.mins, walk.maxs, node->plane);
    if (sides & 1) FindTouchedLeafs(walk, node->children[0]);
    if (sides & 2) FindTouchedLeafs(walk, node->children[1]);
}

bool BoxesOverlap(edict_t *a, edict_t *b)
{
    const vec3 &amin = SV_EntVec(a, FIELD_ABS_MIN), &amax = SV_EntVec(a, FIELD_ABS_MAX);
    const vec3 &bmin = SV_EntVec(b, FIELD_ABS_MIN), &bmax = SV_EntVec(b, FIELD_ABS_MAX);
    for (int k = 0; k < 3; k++)
        if (amin[k] > bmax[k] || amax[k] < bmin[k]) return false;
    return true;
}

// One node's triggers, taken before any of them runs. A touch function may
// link, unlink, move or free any entity, so walking the list itself across the
// calls could follow a link that a touch function has just cleared; each
// candidate is checked again just before its turn instead.
struct trigger_candidates_t {
    edict_t *list[MAX_EDICTS];
    int count;
};

void GatherNodeTriggers(area_node_t *node, trigger_candidates_t *out)
{
    out->count = 0;
    for (area_link_t *l = node->trigger_edicts.next; l != &node->trigger_edicts; l = l->next)
        if (out->count < MAX_EDICTS) out->list[out->count++] = EDICT_FROM_AREA(l);
}

void RunTouch(edict_t *t, edict_t *e)
{
    int32_t old_self = pr_globals[GLOBAL_SELF].i;
    int32_t old_other = pr_globals[GLOBAL_OTHER].i;
    pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(t);
    pr_globals[GLOBAL_OTHER].i = REF_FROM_EDICT(e);
    pr_globals[GLOBAL_TIME].f = float(sv.time);
    PR_ExecuteProgram(ED_Int(t, FIELD_TOUCH));
    pr_globals[GLOBAL_SELF].i = old_self;
    pr_globals[GLOBAL_OTHER].i = old_other;
}

bool StillTouchable(edict_t *t, edict_t *e)
{
    if (t == e || t->free || !t->area.prev) return false;
    if (!ED_Int(t, FIELD_TOUCH) || ED_Float(t, FIELD_SOLID) != SOLID_TRIGGER) return false;
    return BoxesOverlap(e, t);
}

void FireNodeTriggers(edict_t *e, area_node_t *node)
{
    trigger_candidates_t candidates;
    GatherNodeTriggers(node, &candidates);
    for (int i = 0; i < candidates.count; i++)
        if (StillTouchable(candidates.list[i], e)) RunTouch(candidates.list[i], e);
}

// The walk goes node by node with e's box as it is after the touches so far: a
// touch that moves e (a teleporter) reaches the triggers at its new place that
// lie further down the walk, and triggers linked by a touch in a node not yet
// visited are fired there.
void SV_FireTriggers(edict_t *e, area_node_t *node)
{
    FireNodeTriggers(e, node);
    if (node->axis == -1) return;
    if (SV_EntVec(e, FIELD_ABS_MAX)[node->axis] > node->dist) SV_FireTriggers(e, node->children[0]);
    if (SV_EntVec(e, FIELD_ABS_MIN)[node->axis] < node->dist) SV_FireTriggers(e, node->children[1]);
}

void SetAbsBox(edict_t *e)
{
    vec3 &abs_min = SV_EntVec(e, FIELD_ABS_MIN), &abs_max = SV_EntVec(e, FIELD_ABS_MAX);
    Vec_Add(SV_EntVec(e, FIELD_ORIGIN), SV_EntVec(e, FIELD_MINS), abs_min);
    Vec_Add(SV_EntVec(e, FIELD_ORIGIN), SV_EntVec(e, FIELD_MAXS), abs_max);
    // Items are easier to pick up; everything else touches what it is flush with.
    if (SV_EntInt(e, FIELD_FLAGS) & FLAG_ITEM) {
        for (int k = 0; k < 2; k++) {
            abs_min[k] -= 15;
            abs_max[k] += 15;
        }
    } else {
        for (int k = 0; k < 3; k++) {
            abs_min[k] -= 1;
            abs_max[k] += 1;
        }
    }
}

area_node_t *AreaNodeFor(edict_t *e)
{
    const vec3 &abs_min = SV_EntVec(e, FIELD_ABS_MIN), &abs_max = SV_EntVec(e, FIELD_ABS_MAX);
    area_node_t *node = area_nodes;
    while (node->axis != -1) {
        if (abs_min[node->axis] > node->dist)
            node = node->children[0];
        else if (abs_max[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    return node;
}

} // namespace

void SV_BuildAreaTree()
{
    SV_InitBoxHull();
    area_node_count = 0;
    for (area_node_t &node : area_nodes)
        node = area_node_t{};
    SV_SplitAreaNode(0, sv.world_model->mins, sv.world_model->maxs);
}

void SV_UnlinkEntity(edict_t *e)
{
    if (!e->area.prev) return;
    RemoveLink(&e->area);
    e->area.prev = e->area.next = nullptr;
}

void SV_LinkEntity(edict_t *e, bool touch_triggers)
{
    if (e->area.prev) SV_UnlinkEntity(e);
    if (e == sv.edicts || e->free) return;

    SetAbsBox(e);

    e->num_leafs = 0;
    if (ED_Float(e, FIELD_MODEL_INDEX) != 0 && sv.world_model && sv.world_model->nodes) {
        leaf_walk_t walk{e, SV_EntVec(e, FIELD_ABS_MIN), SV_EntVec(e, FIELD_ABS_MAX),
                         MAX_LEAF_WALK_VISITS};
        FindTouchedLeafs(walk, sv.world_model->nodes);
    }

    // Before the first level's tree is built there is nothing to link into.
    if (ED_Float(e, FIELD_SOLID) == SOLID_NOT || area_node_count == 0) return;

    area_node_t *node = AreaNodeFor(e);
    if (ED_Float(e, FIELD_SOLID) == SOLID_TRIGGER)
        InsertLinkBefore(&e->area, &node->trigger_edicts);
    else
        InsertLinkBefore(&e->area, &node->solid_edicts);

    if (touch_triggers) SV_FireTriggers(e, area_nodes);
}
