// The table of model records by name, loading a record's map file, and the two
// queries asked of a loaded map: the leaf of a point and a leaf's visible set.
#include <cstdio>
#include <cstring>

#include "common/file_system.h"
#include "sys/error.h"
#include "world/model_internal.h"

model_t mod_records[MAX_MOD_KNOWN];
int32_t mod_numknown;
model_t *loadmodel;
bsp_texture_t placeholder_texture;
char load_basename[BASENAME_SIZE];

namespace
{

// Files up to this size are read into a buffer on the stack; larger ones go to
// temporary hunk memory.
constexpr int32_t SMALL_FILE_BUFFER = 1024;

uint8_t vis_row_buffer[VIS_ROW_BYTES];
uint8_t vis_all_row[VIS_ROW_BYTES];

} // namespace

void Mod_Init()
{
    std::memset(vis_all_row, 0xFF, sizeof(vis_all_row));
}

void Mod_Reset()
{
    std::memset(mod_records, 0, sizeof(mod_records));
    mod_numknown = 0;
    loadmodel = nullptr;
    load_basename[0] = 0;
    std::memset(vis_all_row, 0, sizeof(vis_all_row));
    std::memset(vis_row_buffer, 0, sizeof(vis_row_buffer));
}

void Mod_InvalidateAll()
{
    for (int i = 0; i < mod_numknown; i++)
        mod_records[i].needs_load = 1;
}

model_t *Mod_ForName(const char *name)
{
    if (!name || !name[0]) SV_Error("Mod_ForName: NULL name");
    // A longer name is cut to the 63 characters of the field, both when it is
    // looked up and when it is recorded, so that it always finds its record.
    char key[MODEL_NAME_SIZE];
    std::snprintf(key, sizeof(key), "%s", name);
    for (int i = 0; i < mod_numknown; i++)
        if (std::strcmp(mod_records[i].name, key) == 0) return &mod_records[i];
    if (mod_numknown == MAX_MOD_KNOWN) SV_Error("mod_numknown == MAX_MOD_KNOWN");
    model_t *model = &mod_records[mod_numknown++];
    std::memcpy(model->name, key, sizeof(key));
    model->needs_load = 1;
    return model;
}

model_t *Mod_NumForName(model_t *model, int crash)
{
    if (!model->needs_load) return model;

    uint8_t small_file[SMALL_FILE_BUFFER];
    const uint8_t *file = COM_LoadFileToBuffer(model->name, small_file, sizeof(small_file));
    if (!file) {
        if (crash) SV_Error("Mod_NumForName: %s not found", model->name);
        return nullptr;
    }
    int32_t size = com_found_size;

    COM_BaseName(model->name, load_basename);
    loadmodel = model;
    model->needs_load = 0;
    Mod_LoadBrushModel(model, file, size);
    return model;
}

model_t *Mod_LoadByName(const char *name, int crash)
{
    return Mod_NumForName(Mod_ForName(name), crash);
}

bsp_leaf_t *Mod_PointInLeaf(const vec3 &point, model_t *model)
{
    if (!model || !model->nodes || model->num_nodes <= 0) SV_Error("Mod_PointInLeaf: bad model");
    // The loader made sure that every walk from node 0 ends at a leaf.
    bsp_node_t *node = model->nodes;
    while (node->contents >= 0) {
        float d = Vec_Dot(point, node->plane->normal) - node->plane->dist;
        node = node->children[d > 0 ? 0 : 1];
    }
    return reinterpret_cast<bsp_leaf_t *>(node);
}

uint8_t *Mod_DecompressRow(const uint8_t *data, model_t *model)
{
    int32_t row = (model->vis_leaf_count + 7) >> 3;
    if (row > VIS_ROW_BYTES) row = VIS_ROW_BYTES;
    if (row < 0) row = 0;
    if (!data) {
        std::memset(vis_row_buffer, 0xFF, size_t(row));
        return vis_row_buffer;
    }
    // The coded bytes are read only up to the end of the visibility data; a row
    // cut short there is completed with zero bytes (nothing more visible).
    const uint8_t *end = model->visdata + model->vis_size;
    int32_t out = 0;
    do {
        if (data >= end) {
            std::memset(vis_row_buffer + out, 0, size_t(row - out));
            break;
        }
        if (*data) {
            vis_row_buffer[out++] = *data++;
            continue;
        }
        int32_t count = data + 1 < end ? data[1] : 0;
        data += 2;
        if (count > VIS_ROW_BYTES - out) count = VIS_ROW_BYTES - out;
        std::memset(vis_row_buffer + out, 0, size_t(count));
        out += count;
    } while (out < row);
    return vis_row_buffer;
}

uint8_t *Mod_LeafVisRow(bsp_leaf_t *leaf, model_t *model)
{
    if (leaf == model->leafs) return vis_all_row;
    return Mod_DecompressRow(leaf->compressed_vis, model);
}
