// The BSP map file: header, lump table, file records and contents values, with
// little-endian readers and writers for every record. The server's map loader,
// the level compiler and the tests all use these definitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_order.h"

// Versions: both are accepted by the loader and have the same layout.
constexpr int32_t BSP_VERSION = 30;
constexpr int32_t BSP_VERSION_29 = 29;

// Contents of a leaf or of a negative clip-node child; nodes have contents 0.
constexpr int32_t CONTENTS_EMPTY = -1;
constexpr int32_t CONTENTS_SOLID = -2;
constexpr int32_t CONTENTS_WATER = -3;
constexpr int32_t CONTENTS_SLIME = -4;
constexpr int32_t CONTENTS_LAVA = -5;
constexpr int32_t CONTENTS_SKY = -6;

// Lump indexes.
constexpr int LUMP_ENTITIES = 0;
constexpr int LUMP_PLANES = 1;
constexpr int LUMP_TEXTURES = 2;
constexpr int LUMP_VERTEXES = 3;
constexpr int LUMP_VISIBILITY = 4;
constexpr int LUMP_NODES = 5;
constexpr int LUMP_TEXINFO = 6;
constexpr int LUMP_FACES = 7;
constexpr int LUMP_LIGHTING = 8;
constexpr int LUMP_CLIPNODES = 9;
constexpr int LUMP_LEAFS = 10;
constexpr int LUMP_MARKSURFACES = 11;
constexpr int LUMP_EDGES = 12;
constexpr int LUMP_SURFEDGES = 13;
constexpr int LUMP_MODELS = 14;
constexpr int HEADER_LUMPS = 15;

// The header: version, then offset and length of each lump.
constexpr size_t MAP_HEADER_SIZE = 4 + HEADER_LUMPS * 8;

// Bytes per record of each lump; 0 for lumps without a record size.
constexpr size_t MAP_PLANE_SIZE = 20;
constexpr size_t MAP_VERTEX_SIZE = 12;
constexpr size_t MAP_NODE_SIZE = 24;
constexpr size_t MAP_TEXINFO_SIZE = 40;
constexpr size_t MAP_FACE_SIZE = 20;
constexpr size_t MAP_CLIPNODE_SIZE = 8;
constexpr size_t MAP_LEAF_SIZE = 28;
constexpr size_t MAP_MARKSURFACE_SIZE = 2;
constexpr size_t MAP_EDGE_SIZE = 4;
constexpr size_t MAP_SURFEDGE_SIZE = 4;
constexpr size_t MAP_MODEL_SIZE = 64;
constexpr size_t MAP_MIPTEX_HEAD_SIZE = 40;
constexpr size_t map_lump_record_size[HEADER_LUMPS] = {
    0,                    // entities
    MAP_PLANE_SIZE,       // planes
    0,                    // textures
    MAP_VERTEX_SIZE,      // vertexes
    0,                    // visibility
    MAP_NODE_SIZE,        // nodes
    MAP_TEXINFO_SIZE,     // texinfo
    MAP_FACE_SIZE,        // faces
    0,                    // lighting
    MAP_CLIPNODE_SIZE,    // clip nodes
    MAP_LEAF_SIZE,        // leafs
    MAP_MARKSURFACE_SIZE, // mark surfaces
    MAP_EDGE_SIZE,        // edges
    MAP_SURFEDGE_SIZE,    // surface edges
    MAP_MODEL_SIZE,       // models
};

constexpr int MAX_MAP_HULLS = 4;
constexpr int NUM_AMBIENTS = 4;
constexpr int MAX_LIGHTMAPS = 4;
constexpr int MIPLEVELS = 4;
constexpr int MIPTEX_NAME_SIZE = 16;

// The clip hulls' boxes: hull 1 fits a player, hull 2 a large monster.
constexpr int32_t HULL1_MINS[3] = {-16, -16, -24};
constexpr int32_t HULL1_MAXS[3] = {16, 16, 32};
constexpr int32_t HULL2_MINS[3] = {-32, -32, -24};
constexpr int32_t HULL2_MAXS[3] = {32, 32, 64};

// Plane types: an axial plane facing x, y or z; any other value is a general plane.
constexpr int32_t PLANE_X = 0;
constexpr int32_t PLANE_Y = 1;
constexpr int32_t PLANE_Z = 2;
constexpr int32_t PLANE_ANYX = 3;

struct map_lump_t {
    int32_t offset;
    int32_t length;
};

struct map_header_t {
    int32_t version;
    map_lump_t lumps[HEADER_LUMPS];
};

struct map_plane_t {
    float normal[3];
    float dist;
    int32_t type;
};

struct map_vertex_t {
    float point[3];
};

// A child >= 0 is a node number; a negative child v is leaf -1 - v.
struct map_node_t {
    int32_t plane_num;
    int16_t children[2];
    int16_t mins[3];
    int16_t maxs[3];
    uint16_t first_face;
    uint16_t face_count;
};

struct map_texinfo_t {
    float vecs[2][4];
    int32_t miptex;
    int32_t flags;
};
constexpr int32_t TEX_SPECIAL = 1;

struct map_face_t {
    int16_t plane_num;
    int16_t side;
    int32_t first_edge;
    int16_t edge_count;
    int16_t texinfo;
    uint8_t styles[MAX_LIGHTMAPS];
    int32_t light_offset;
};

// A child >= 0 is a clip node number; a negative child is a contents value.
struct map_clipnode_t {
    int32_t plane_num;
    int16_t children[2];
};

struct map_leaf_t {
    int32_t contents;
    int32_t vis_offset;
    int16_t mins[3];
    int16_t maxs[3];
    int16_t first_marksurface;
    int16_t marksurface_count;
    uint8_t ambient_level[NUM_AMBIENTS];
};

struct map_edge_t {
    uint16_t v[2];
};

struct map_model_t {
    float mins[3];
    float maxs[3];
    float origin[3];
    int32_t head_node[MAX_MAP_HULLS];
    int32_t vis_leafs;
    int32_t first_face;
    int32_t face_count;
};

// The fixed head of a texture in the textures lump; the pixels follow it.
struct map_miptex_t {
    char name[MIPTEX_NAME_SIZE];
    uint32_t width;
    uint32_t height;
    uint32_t offsets[MIPLEVELS];
};

// ---- Reading: every reader takes a pointer to a whole record. ----

// False when the data is shorter than a header.
inline bool Map_ReadHeader(const uint8_t *data, size_t size, map_header_t *out)
{
    if (size < MAP_HEADER_SIZE) return false;
    out->version = ReadI32(data);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        out->lumps[i].offset = ReadI32(data + 4 + 8 * i);
        out->lumps[i].length = ReadI32(data + 8 + 8 * i);
    }
    return true;
}

// The lump lies inside a file of file_size bytes (offset and length non-negative).
inline bool Map_LumpInFile(const map_lump_t &lump, size_t file_size)
{
    if (lump.offset < 0 || lump.length < 0) return false;
    return size_t(lump.offset) <= file_size &&
           size_t(lump.length) <= file_size - size_t(lump.offset);
}

inline void Map_ReadFloats(const uint8_t *p, float *out, int count)
{
    for (int i = 0; i < count; i++)
        out[i] = ReadF32(p + 4 * i);
}

inline void Map_ReadShorts(const uint8_t *p, int16_t *out, int count)
{
    for (int i = 0; i < count; i++)
        out[i] = ReadI16(p + 2 * i);
}

inline map_plane_t Map_ReadPlane(const uint8_t *p)
{
    map_plane_t r;
    Map_ReadFloats(p, r.normal, 3);
    r.dist = ReadF32(p + 12);
    r.type = ReadI32(p + 16);
    return r;
}

inline map_vertex_t Map_ReadVertex(const uint8_t *p)
{
    map_vertex_t r;
    Map_ReadFloats(p, r.point, 3);
    return r;
}

inline map_node_t Map_ReadNode(const uint8_t *p)
{
    map_node_t r;
    r.plane_num = ReadI32(p);
    Map_ReadShorts(p + 4, r.children, 2);
    Map_ReadShorts(p + 8, r.mins, 3);
    Map_ReadShorts(p + 14, r.maxs, 3);
    r.first_face = ReadU16(p + 20);
    r.face_count = ReadU16(p + 22);
    return r;
}

inline map_texinfo_t Map_ReadTexinfo(const uint8_t *p)
{
    map_texinfo_t r;
    Map_ReadFloats(p, r.vecs[0], 4);
    Map_ReadFloats(p + 16, r.vecs[1], 4);
    r.miptex = ReadI32(p + 32);
    r.flags = ReadI32(p + 36);
    return r;
}

inline map_face_t Map_ReadFace(const uint8_t *p)
{
    map_face_t r;
    r.plane_num = ReadI16(p);
    r.side = ReadI16(p + 2);
    r.first_edge = ReadI32(p + 4);
    r.edge_count = ReadI16(p + 8);
    r.texinfo = ReadI16(p + 10);
    for (int i = 0; i < MAX_LIGHTMAPS; i++)
        r.styles[i] = p[12 + i];
    r.light_offset = ReadI32(p + 16);
    return r;
}

inline map_clipnode_t Map_ReadClipnode(const uint8_t *p)
{
    map_clipnode_t r;
    r.plane_num = ReadI32(p);
    Map_ReadShorts(p + 4, r.children, 2);
    return r;
}

inline map_leaf_t Map_ReadLeaf(const uint8_t *p)
{
    map_leaf_t r;
    r.contents = ReadI32(p);
    r.vis_offset = ReadI32(p + 4);
    Map_ReadShorts(p + 8, r.mins, 3);
    Map_ReadShorts(p + 14, r.maxs, 3);
    r.first_marksurface = ReadI16(p + 20);
    r.marksurface_count = ReadI16(p + 22);
    for (int i = 0; i < NUM_AMBIENTS; i++)
        r.ambient_level[i] = p[24 + i];
    return r;
}

inline map_edge_t Map_ReadEdge(const uint8_t *p)
{
    return map_edge_t{{ReadU16(p), ReadU16(p + 2)}};
}

inline map_model_t Map_ReadModel(const uint8_t *p)
{
    map_model_t r;
    Map_ReadFloats(p, r.mins, 3);
    Map_ReadFloats(p + 12, r.maxs, 3);
    Map_ReadFloats(p + 24, r.origin, 3);
    for (int i = 0; i < MAX_MAP_HULLS; i++)
        r.head_node[i] = ReadI32(p + 36 + 4 * i);
    r.vis_leafs = ReadI32(p + 52);
    r.first_face = ReadI32(p + 56);
    r.face_count = ReadI32(p + 60);
    return r;
}

inline map_miptex_t Map_ReadMiptex(const uint8_t *p)
{
    map_miptex_t r;
    for (int i = 0; i < MIPTEX_NAME_SIZE; i++)
        r.name[i] = char(p[i]);
    r.width = ReadU32(p + 16);
    r.height = ReadU32(p + 20);
    for (int i = 0; i < MIPLEVELS; i++)
        r.offsets[i] = ReadU32(p + 24 + 4 * i);
    return r;
}

// ---- Writing: every writer fills a whole record. ----

inline void Map_WriteHeader(uint8_t *p, const map_header_t &h)
{
    WriteU32(p, uint32_t(h.version));
    for (int i = 0; i < HEADER_LUMPS; i++) {
        WriteU32(p + 4 + 8 * i, uint32_t(h.lumps[i].offset));
        WriteU32(p + 8 + 8 * i, uint32_t(h.lumps[i].length));
    }
}

inline void Map_WriteFloats(uint8_t *p, const float *in, int count)
{
    for (int i = 0; i < count; i++)
        WriteF32(p + 4 * i, in[i]);
}

inline void Map_WriteShorts(uint8_t *p, const int16_t *in, int count)
{
    for (int i = 0; i < count; i++)
        WriteU16(p + 2 * i, uint16_t(in[i]));
}

inline void Map_WritePlane(uint8_t *p, const map_plane_t &r)
{
    Map_WriteFloats(p, r.normal, 3);
    WriteF32(p + 12, r.dist);
    WriteU32(p + 16, uint32_t(r.type));
}

inline void Map_WriteVertex(uint8_t *p, const map_vertex_t &r)
{
    Map_WriteFloats(p, r.point, 3);
}

inline void Map_WriteNode(uint8_t *p, const map_node_t &r)
{
    WriteU32(p, uint32_t(r.plane_num));
    Map_WriteShorts(p + 4, r.children, 2);
    Map_WriteShorts(p + 8, r.mins, 3);
    Map_WriteShorts(p + 14, r.maxs, 3);
    WriteU16(p + 20, r.first_face);
    WriteU16(p + 22, r.face_count);
}

inline void Map_WriteTexinfo(uint8_t *p, const map_texinfo_t &r)
{
    Map_WriteFloats(p, r.vecs[0], 4);
    Map_WriteFloats(p + 16, r.vecs[1], 4);
    WriteU32(p + 32, uint32_t(r.miptex));
    WriteU32(p + 36, uint32_t(r.flags));
}

inline void Map_WriteFace(uint8_t *p, const map_face_t &r)
{
    WriteU16(p, uint16_t(r.plane_num));
    WriteU16(p + 2, uint16_t(r.side));
    WriteU32(p + 4, uint32_t(r.first_edge));
    WriteU16(p + 8, uint16_t(r.edge_count));
    WriteU16(p + 10, uint16_t(r.texinfo));
    for (int i = 0; i < MAX_LIGHTMAPS; i++)
        p[12 + i] = r.styles[i];
    WriteU32(p + 16, uint32_t(r.light_offset));
}

inline void Map_WriteClipnode(uint8_t *p, const map_clipnode_t &r)
{
    WriteU32(p, uint32_t(r.plane_num));
    Map_WriteShorts(p + 4, r.children, 2);
}

inline void Map_WriteLeaf(uint8_t *p, const map_leaf_t &r)
{
    WriteU32(p, uint32_t(r.contents));
    WriteU32(p + 4, uint32_t(r.vis_offset));
    Map_WriteShorts(p + 8, r.mins, 3);
    Map_WriteShorts(p + 14, r.maxs, 3);
    WriteU16(p + 20, uint16_t(r.first_marksurface));
    WriteU16(p + 22, uint16_t(r.marksurface_count));
    for (int i = 0; i < NUM_AMBIENTS; i++)
        p[24 + i] = r.ambient_level[i];
}

inline void Map_WriteEdge(uint8_t *p, const map_edge_t &r)
{
    WriteU16(p, r.v[0]);
    WriteU16(p + 2, r.v[1]);
}

inline void Map_WriteModel(uint8_t *p, const map_model_t &r)
{
    Map_WriteFloats(p, r.mins, 3);
    Map_WriteFloats(p + 12, r.maxs, 3);
    Map_WriteFloats(p + 24, r.origin, 3);
    for (int i = 0; i < MAX_MAP_HULLS; i++)
        WriteU32(p + 36 + 4 * i, uint32_t(r.head_node[i]));
    WriteU32(p + 52, uint32_t(r.vis_leafs));
    WriteU32(p + 56, uint32_t(r.first_face));
    WriteU32(p + 60, uint32_t(r.face_count));
}

inline void Map_WriteMiptex(uint8_t *p, const map_miptex_t &r)
{
    for (int i = 0; i < MIPTEX_NAME_SIZE; i++)
        p[i] = uint8_t(r.name[i]);
    WriteU32(p + 16, r.width);
    WriteU32(p + 20, r.height);
    for (int i = 0; i < MIPLEVELS; i++)
        WriteU32(p + 24 + 4 * i, r.offsets[i]);
}
