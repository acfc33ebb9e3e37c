// Checks that the node trees and clip-node trees of a map are trees: walking
// down from any head must end at a leaf or contents value, without meeting a
// node twice and within a depth that the recursive walks can afford on the
// stack. A map that fails stops the load.
#include <cstring>

#include "world/model_internal.h"

namespace
{

// Children are int16, so only nodes 0..32767 can be reached below a head.
constexpr int32_t MAX_CHILD_NODES = 32768;
// Far deeper than any built tree (a balanced one of 32768 nodes is 15 deep),
// and shallow enough for the recursive hull check to run on any stack.
constexpr int32_t MAX_TREE_DEPTH = 4096;

struct walk_entry_t {
    int32_t node;
    int32_t depth;
};

uint8_t reached[MAX_CHILD_NODES];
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

void Reach(int32_t node, const char *what)
{
    if (node < MAX_CHILD_NODES) {
        if (reached[node]) Mod_BadMap("%s %i is reached twice", what, node);
        reached[node] = 1;
    }
}

void WalkTree(int32_t head, child_fn child, const char *what)
{
    if (head < MAX_CHILD_NODES && reached[head]) return; // a head shared by two hulls
    Reach(head, what);
    int32_t top = 0;
    walk_stack[top++] = {head, 1};
    while (top > 0) {
        walk_entry_t e = walk_stack[--top];
        if (e.depth > MAX_TREE_DEPTH) Mod_BadMap("%s tree is deeper than %i", what, MAX_TREE_DEPTH);
        for (int side = 0; side < 2; side++) {
            int32_t c = child(e.node, side);
            if (c < 0) continue;
            Reach(c, what);
            walk_stack[top++] = {c, e.depth + 1};
        }
    }
}

// Every node and leaf under node 0 learns its parent, in the order of a walk
// that visits child 0 before child 1 (a leaf shared by several nodes keeps the
// last one); the root has none.
struct parent_entry_t {
    bsp_node_t *node;
    bsp_node_t *parent;
};
parent_entry_t parent_stack[2 * MAX_CHILD_NODES + 2];

void SetParents()
{
    int32_t top = 0;
    parent_stack[top++] = {loadmodel->nodes, nullptr};
    while (top > 0) {
        parent_entry_t e = parent_stack[--top];
        e.node->parent = e.parent;
        if (e.node->contents < 0) continue;
        parent_stack[top++] = {e.node->children[1], e.node};
        parent_stack[top++] = {e.node->children[0], e.node};
    }
}

} // namespace

void Mod_CheckTrees()
{
    if (loadmodel->num_nodes > 0) {
        std::memset(reached, 0, sizeof(reached));
        WalkTree(0, NodeChild, "node");
        for (int32_t i = 0; i < loadmodel->num_submodels; i++)
            WalkTree(loadmodel->submodels[i].head_node[0], NodeChild, "node");
        SetParents();
    }
    if (loadmodel->num_clipnodes > 0) {
        std::memset(reached, 0, sizeof(reached));
        // Without model records the hulls keep clip node 0 as their head.
        if (loadmodel->num_submodels == 0) WalkTree(0, ClipNodeChild, "clip node");
        for (int32_t i = 0; i < loadmodel->num_submodels; i++)
            for (int h = 1; h < MAX_MAP_HULLS; h++)
                WalkTree(loadmodel->submodels[i].head_node[h], ClipNodeChild, "clip node");
    }
}
