// Checks that the node trees and clip-node trees of a map can be walked:
// walking down from any head must end at a leaf or contents value without
// coming back to a node on the way (subtrees may be shared by several
// parents), within a depth that the recursive walks can afford on the stack.
// A map that fails stops the load.
#include <algorithm>
#include <cstring>

#include "world/model_internal.h"

namespace
{

// Children are int16, so only nodes 0..32767 can be reached below a head.
constexpr int32_t MAX_CHILD_NODES = 32768;
// Far deeper than any built tree (a balanced one of 32768 nodes is 15 deep),
// and shallow enough for the recursive hull check to run on any stack.
constexpr int32_t MAX_TREE_DEPTH = 4096;

enum walk_state_t : uint8_t { NOT_REACHED, ON_PATH, DONE };

// Per child node: where the walk stands with it, and once done the number of
// nodes on the longest way down from it.
uint8_t walk_state[MAX_CHILD_NODES];
int32_t walk_height[MAX_CHILD_NODES];

struct walk_entry_t {
    int32_t node;
    int32_t side;   // the next child to look at
    int32_t height; // the longest way down found so far
};
walk_entry_t walk_stack[MAX_CHILD_NODES + 1];

// Children of node n: >= 0 another node, < 0 the end of the walk.
using child_fn = int32_t (*)(int32_t n, int side);

int32_t NodeChild(int32_t n, int side)
{
    const bsp_node_t *child = loadmodel->nodes[n].children[side];
    return child->contents < 0 ? -1 : int32_t(child - loadmodel->nodes);
}

int32_t ClipNodeChild(int32_t n, int side)
{
    return loadmodel->clipnodes[n].children[side];
}

void SetWalkState(int32_t node, walk_state_t state, int32_t height)
{
    if (node >= MAX_CHILD_NODES) return; // a head that no child can name
    walk_state[node] = uint8_t(state);
    walk_height[node] = height;
}

// A depth-first walk that looks at each node once: a node met again while it
// is still on the path down is a cycle, and a node already done adds the
// height found for it, so shared subtrees cost nothing more.
void WalkTree(int32_t head, child_fn child, const char *what)
{
    if (head < MAX_CHILD_NODES && walk_state[head] == DONE) return; // shared by two hulls
    int32_t top = 0;
    walk_stack[top++] = {head, 0, 1};
    SetWalkState(head, ON_PATH, 0);
    while (top > 0) {
        walk_entry_t &e = walk_stack[top - 1];
        if (e.side == 2) {
            if (e.height > MAX_TREE_DEPTH)
                Mod_BadMap("%s tree is deeper than %i", what, MAX_TREE_DEPTH);
            SetWalkState(e.node, DONE, e.height);
            int32_t height = e.height;
            if (--top > 0)
                walk_stack[top - 1].height = std::max(walk_stack[top - 1].height, height + 1);
            continue;
        }
        int32_t c = child(e.node, e.side++);
        if (c < 0) continue;
        if (walk_state[c] == ON_PATH) Mod_BadMap("%s %i lies on a cycle", what, c);
        if (walk_state[c] == DONE) {
            e.height = std::max(e.height, walk_height[c] + 1);
            continue;
        }
        SetWalkState(c, ON_PATH, 0);
        walk_stack[top++] = {c, 0, 1};
    }
}

// Every node and leaf under node 0 learns its parent; the root has none. A
// node or leaf shared by several parents keeps the one a walk visiting child 0
// before child 1 would meet last, which is the one a walk visiting child 1
// first meets first: that walk sets each parent once.
struct parent_entry_t {
    bsp_node_t *node;
    bsp_node_t *parent;
};
parent_entry_t parent_stack[2 * MAX_CHILD_NODES + 2];
uint8_t node_parent_set[MAX_CHILD_NODES];
uint8_t leaf_parent_set[MAX_CHILD_NODES + 1]; // leaf numbers -1 - p of an int16 p

// Whether node or leaf n is met for the first time; marks it met.
bool FirstMeeting(const bsp_node_t *n)
{
    uint8_t *set =
        n->contents < 0
            ? &leaf_parent_set[reinterpret_cast<const bsp_leaf_t *>(n) - loadmodel->leafs]
            : &node_parent_set[n - loadmodel->nodes];
    if (*set) return false;
    *set = 1;
    return true;
}

void SetParents()
{
    std::memset(node_parent_set, 0, sizeof(node_parent_set));
    std::memset(leaf_parent_set, 0, sizeof(leaf_parent_set));
    int32_t top = 0;
    parent_stack[top++] = {loadmodel->nodes, nullptr};
    while (top > 0) {
        parent_entry_t e = parent_stack[--top];
        if (!FirstMeeting(e.node)) continue;
        e.node->parent = e.parent;
        if (e.node->contents < 0) continue;
        parent_stack[top++] = {e.node->children[0], e.node};
        parent_stack[top++] = {e.node->children[1], e.node};
    }
}

} // namespace

void Mod_CheckTrees()
{
    if (loadmodel->num_nodes > 0) {
        std::memset(walk_state, 0, sizeof(walk_state));
        WalkTree(0, NodeChild, "node");
        for (int32_t i = 0; i < loadmodel->num_submodels; i++)
            WalkTree(loadmodel->submodels[i].head_node[0], NodeChild, "node");
        SetParents();
    }
    if (loadmodel->num_clipnodes > 0) {
        std::memset(walk_state, 0, sizeof(walk_state));
        // Without model records the hulls keep clip node 0 as their head.
        if (loadmodel->num_submodels == 0) WalkTree(0, ClipNodeChild, "clip node");
        for (int32_t i = 0; i < loadmodel->num_submodels; i++)
            for (int h = 1; h < MAX_MAP_HULLS; h++)
                WalkTree(loadmodel->submodels[i].head_node[h], ClipNodeChild, "clip node");
    }
}
