// The model table and the in-memory form of a BSP map: planes, nodes, leafs,
// clip hulls, surfaces, textures, visibility and entity text, all on the hunk
// for the life of one level.
#pragma once

#include <cstdint>

#include "common/vector_math.h"
#include "world/map_format.h"

constexpr int MAX_MOD_KNOWN = 256;
constexpr int MODEL_NAME_SIZE = 64;
// Bytes of a decompressed visibility row: one bit for each of up to 65535 leafs.
constexpr int VIS_ROW_BYTES = 8191;

constexpr int MODEL_BRUSH = 0;

// Surface flags.
constexpr int32_t SURF_PLANEBACK = 2;
constexpr int32_t SURF_DRAWSKY = 4;
constexpr int32_t SURF_DRAWTURB = 16;
constexpr int32_t SURF_DRAWTILED = 32;

struct bsp_surface_t;

// A node and a leaf begin with the same three fields, so that a child can be
// told apart through its contents (0 for a node, negative for a leaf).
struct bsp_node_t {
    int32_t contents;
    int16_t minmaxs[6];
    bsp_node_t *parent;
    plane_t *plane;
    bsp_node_t *children[2];
    uint16_t first_surface;
    uint16_t surface_count;
};

struct bsp_leaf_t {
    int32_t contents;
    int16_t minmaxs[6];
    bsp_node_t *parent;
    uint8_t *compressed_vis; // null when the leaf has no row
    bsp_surface_t **first_mark_surface;
    int32_t mark_surface_count;
    uint8_t ambient_sound_level[NUM_AMBIENTS];
};

struct clip_node_t {
    int32_t plane_num;
    int16_t children[2]; // >= 0 a clip node number, < 0 a contents value
};

// A box of extent clip_mins..clip_maxs around a point collides with the world
// as that point collides with the hull.
struct clip_hull_t {
    clip_node_t *clip_nodes;
    plane_t *planes;
    int32_t first_clipnode;
    int32_t last_clipnode;
    vec3 clip_mins;
    vec3 clip_maxs;
    // Set where no walk from first_clipnode can meet a bad node or come back
    // to a node it passed (Hull_WalksStayInside); false when not known.
    bool walks_stay_inside;
};

struct bsp_texture_t {
    char name[MIPTEX_NAME_SIZE]; // NUL-padded, not terminated when 16 long
    uint32_t width;
    uint32_t height;
    int32_t anim_total;
    int32_t anim_min;
    int32_t anim_max;
    bsp_texture_t *anim_next;
    bsp_texture_t *alternate_anims;
    uint32_t offsets[MIPLEVELS]; // from the start of this record
    // the pixels of the four mip levels follow the record
};

struct bsp_texinfo_t {
    float vecs[2][4];
    float mip_adjust;
    bsp_texture_t *texture;
    int32_t flags;
};

struct bsp_surface_t {
    plane_t *plane;
    int32_t flags;
    int32_t first_edge;
    int32_t edge_count;
    int16_t texture_mins[2];
    int16_t extents[2];
    bsp_texinfo_t *texinfo;
    uint8_t styles[MAX_LIGHTMAPS];
    uint8_t *samples; // null when the face has no light data
};

struct bsp_edge_t {
    uint16_t v[2];
};

struct bsp_submodel_t {
    vec3 mins, maxs, origin;
    int32_t head_node[MAX_MAP_HULLS];
    int32_t vis_leafs;
    int32_t first_face, face_count;
};

struct model_t {
    char name[MODEL_NAME_SIZE];
    int32_t needs_load;
    int32_t model_type;
    vec3 mins, maxs;

    int32_t first_model_surface, num_model_surfaces;

    int32_t num_submodels;
    bsp_submodel_t *submodels;

    int32_t num_planes;
    plane_t *planes;

    int32_t vis_leaf_count; // the model record's visible leaf count
    int32_t num_leafs;      // leaf records in the file
    bsp_leaf_t *leafs;

    int32_t num_vertexes;
    vec3 *vertexes;

    int32_t num_edges;
    bsp_edge_t *edges;

    int32_t num_nodes;
    bsp_node_t *nodes;

    int32_t num_texinfo;
    bsp_texinfo_t *texinfo;

    int32_t num_surfaces;
    bsp_surface_t *surfaces;

    int32_t num_surfedges;
    int32_t *surfedges;

    int32_t num_clipnodes;
    clip_node_t *clipnodes;

    int32_t num_mark_surfaces;
    bsp_surface_t **mark_surfaces;

    clip_hull_t hulls[MAX_MAP_HULLS];

    int32_t numtextures;
    bsp_texture_t **textures;

    uint8_t *visdata;
    int32_t vis_size;
    uint8_t *lightdata;
    int32_t light_size;
    char *entity_text;
    int32_t entity_text_size;

    uint32_t checksum;
    uint32_t checksum2;
};

extern model_t mod_records[MAX_MOD_KNOWN];
extern int32_t mod_numknown;
extern model_t *loadmodel;
// Stands in for every missing texture.
extern bsp_texture_t placeholder_texture;

void Mod_Init();
void Mod_InvalidateAll();
model_t *Mod_ForName(const char *name);
model_t *Mod_NumForName(model_t *model, int crash);
model_t *Mod_LoadByName(const char *name, int crash);
// Turns the map file bytes into the arrays of loadmodel and the submodel
// records. The bytes are only read; every lump is copied.
void Mod_LoadBrushModel(model_t *model, const uint8_t *file, int32_t size);
// The two map checksums of a map file's bytes (also what a client must name
// at sign-on); false when the header or a lump does not fit the file.
bool Mod_MapChecksums(const uint8_t *file, size_t size, uint32_t *checksum, uint32_t *checksum2);
bsp_leaf_t *Mod_PointInLeaf(const vec3 &point, model_t *model);
// Bit k (byte k/8, least significant bit first) set: leaf k+1 may be visible.
// The row stays valid until the next call.
uint8_t *Mod_LeafVisRow(bsp_leaf_t *leaf, model_t *model);
uint8_t *Mod_DecompressRow(const uint8_t *data, model_t *model);

// Forgets every record (tests); Mod_Init is then needed again.
void Mod_Reset();
