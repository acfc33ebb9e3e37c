// The fat visibility row: the rows of every leaf within 8 units of a point,
// OR-ed together, built once per client per frame.
#include "send/entity_visibility.h"

#include <cstring>

#include "progs/edict.h"
#include "progs/level_state.h"
#include "world/map_format.h"
#include "world/model.h"

namespace
{

constexpr float FAT_DISTANCE = 8;
// (65535 leafs + 31) / 8: the largest row a map can ask for.
constexpr int FAT_ROW_CAPACITY = (65535 + 31) / 8;

uint8_t fat_row[FAT_ROW_CAPACITY];
int fat_bytes;
// Bytes of a decompressed row that carry bits of the world's leafs; the rest
// of the fat row stays clear.
int row_bytes;

void SV_AddToFatPVS(const vec3 &point, const bsp_node_t *node)
{
    while (node->contents >= 0) {
        const plane_t *plane = node->plane;
        float t = Vec_Dot(point, plane->normal) - plane->dist;
        if (t > FAT_DISTANCE) {
            node = node->children[0];
        } else if (t < -FAT_DISTANCE) {
            node = node->children[1];
        } else {
            SV_AddToFatPVS(point, node->children[0]);
            node = node->children[1];
        }
    }
    if (node->contents == CONTENTS_SOLID) return;
    const bsp_leaf_t *leaf = reinterpret_cast<const bsp_leaf_t *>(node);
    const uint8_t *row = Mod_LeafVisRow(const_cast<bsp_leaf_t *>(leaf), sv.world_model);
    for (int i = 0; i < row_bytes; i++)
        fat_row[i] |= row[i];
}

} // namespace

const uint8_t *SV_FatPVS(const vec3 &point)
{
    model_t *world = sv.world_model;
    int leafs = world->vis_leaf_count > 0 ? world->vis_leaf_count : 0;
    fat_bytes = (leafs + 31) >> 3;
    if (fat_bytes > FAT_ROW_CAPACITY) fat_bytes = FAT_ROW_CAPACITY;
    row_bytes = (leafs + 7) >> 3;
    if (row_bytes > VIS_ROW_BYTES) row_bytes = VIS_ROW_BYTES;
    std::memset(fat_row, 0, size_t(fat_bytes));
    if (world->nodes && world->num_nodes > 0) SV_AddToFatPVS(point, world->nodes);
    return fat_row;
}

int SV_FatPVSBytes()
{
    return fat_bytes;
}

bool SV_EntityInRow(const edict_t *e, const uint8_t *row)
{
    int count = e->num_leafs < MAX_ENTITY_LEAFS ? e->num_leafs : MAX_ENTITY_LEAFS;
    int bits = fat_bytes * 8;
    for (int i = 0; i < count; i++) {
        int leaf = e->leafnums[i];
        if (leaf < 0 || leaf >= bits) continue;
        if (row[leaf >> 3] & (1 << (leaf & 7))) return true;
    }
    return false;
}
