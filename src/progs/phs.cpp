// The level's visibility table (every leaf's decompressed row) and its
// audibility table (everything visible from anything visible).
#include <cstring>

#include "common/hunk.h"
#include "progs/level_spawn.h"
#include "progs/level_state.h"
#include "sys/error.h"
#include "sys/print.h"
#include "world/model.h"

namespace
{

// Set bits among bits 0 .. count - 1 of a row.
int CountBits(const uint8_t *row, int count)
{
    int total = 0;
    for (int j = 0; j < count; j++)
        total += (row[j >> 3] >> (j & 7)) & 1;
    return total;
}

void SV_FillVisibilityRows(model_t *world, int leaf_count, int *visible)
{
    // Mod_LeafVisRow gives (leaf_count + 7) / 8 meaningful bytes; the rest of
    // each row stays zero.
    int copy = (leaf_count + 7) >> 3;
    if (copy > VIS_ROW_BYTES) copy = VIS_ROW_BYTES;
    if (copy > sv.vis_row_bytes) copy = sv.vis_row_bytes;
    for (int i = 0; i < sv.vis_rows && i < world->num_leafs; i++) {
        uint8_t *row = sv.pvs + size_t(i) * size_t(sv.vis_row_bytes);
        std::memcpy(row, Mod_LeafVisRow(&world->leafs[i], world), size_t(copy));
        if (i >= 1 && i < leaf_count) *visible += CountBits(row, leaf_count);
    }
}

void SV_FillAudibilityRows(int leaf_count, int *audible)
{
    size_t stride = size_t(sv.vis_row_bytes);
    for (int i = 0; i < sv.vis_rows; i++) {
        const uint8_t *seen = sv.pvs + size_t(i) * stride;
        uint8_t *heard = sv.phs + size_t(i) * stride;
        std::memcpy(heard, seen, stride);
        for (int b = 0; b + 1 < leaf_count; b++) {
            if (!(seen[b >> 3] & (1 << (b & 7)))) continue;
            const uint8_t *other = sv.pvs + size_t(b + 1) * stride;
            for (size_t k = 0; k < stride; k++)
                heard[k] |= other[k];
        }
        if (i >= 1 && i < leaf_count) *audible += CountBits(heard, leaf_count);
    }
}

} // namespace

void SV_CalcPHS()
{
    Con_Print("Building PHS...\n");
    model_t *world = sv.world_model;
    int leaf_count = world->vis_leaf_count > 0 ? world->vis_leaf_count : 0;
    sv.vis_row_bytes = ((leaf_count + 31) / 32) * 4;
    // The open leafs are numbered 1 to leaf_count, so the last of them has
    // number leaf_count: it gets a row too (one past the leaf_count rows of the
    // averages), or events there would reach nobody. The averages and the
    // audible sets of the other leafs stay as they are over rows 0 .. leaf_count - 1.
    sv.vis_rows = leaf_count + 1;
    size_t table = size_t(sv.vis_rows) * size_t(sv.vis_row_bytes);
    if (table > size_t(INT32_MAX / 2))
        SV_Error("%s: %i visibility leafs are too many for the tables", world->name, leaf_count);
    sv.pvs = static_cast<uint8_t *>(Hunk_Alloc(int32_t(table), "pvs"));
    sv.phs = static_cast<uint8_t *>(Hunk_Alloc(int32_t(table), "phs"));

    int visible = 0, audible = 0;
    SV_FillVisibilityRows(world, leaf_count, &visible);
    SV_FillAudibilityRows(leaf_count, &audible);

    // A map without visibility leafs shows averages of 0.
    int divisor = leaf_count ? leaf_count : 1;
    Con_Print("Average leafs visible / hearable / total: %i / %i / %i\n", visible / divisor,
              audible / divisor, leaf_count);
}
