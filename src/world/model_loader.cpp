// Reading a BSP map file into the arrays of a model record: header, checksums,
// one loader per lump, hull 0 and the submodel records. Every number that
// indexes another array is checked before it is used; a bad map stops the
// server with a message naming the map and the fault.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/checksum.h"
#include "common/hunk.h"
#include "sys/error.h"
#include "world/hull_check.h"
#include "world/model_internal.h"

namespace
{

// Filled by Mod_LoadBrushModel once each lump has passed its bounds check, then read by the
// loaders below. The views point into the caller's file buffer, so whatever must outlive the load
// has to be copied out of them into hunk memory.
map_lump_view_t lumps[HEADER_LUMPS];

// Whole records of the lump; a length that is not a multiple stops the load.
int32_t RecordCount(int lump)
{
    size_t size = map_lump_record_size[lump];
    if (size_t(lumps[lump].length) % size)
        SV_Error("MOD_LoadBmodel: funny lump size in %s", loadmodel->name);
    return int32_t(size_t(lumps[lump].length) / size);
}

// A copy of the lump's bytes, or null for an empty lump. One zero byte follows
// the copy, so the entity text is always terminated.
uint8_t *CopyLump(int lump)
{
    // The callers store the lump length beside this pointer. With an empty lump that size is 0, so
    // the offset checks in LoadFaces and LoadLeafs refuse everything except -1 and the null
    // pointer is never offset.
    if (lumps[lump].length == 0) return nullptr;
    // The extra byte is not written here: the terminator depends on the hunk handing out zeroed
    // memory.
    auto *copy = static_cast<uint8_t *>(Mod_AllocRecords(int64_t(lumps[lump].length) + 1, 1));
    std::memcpy(copy, lumps[lump].data, size_t(lumps[lump].length));
    return copy;
}

// first..first+count lies within 0..total.
bool RangeFits(int64_t first, int64_t count, int64_t total)
{
    // The int64 parameters keep first + count from overflowing when both come from 32-bit fields.
    // An empty range may start at total itself: first 10, count 0, total 10 fits.
    return first >= 0 && count >= 0 && first + count <= total;
}

void LoadVertexes()
{
    int32_t count = RecordCount(LUMP_VERTEXES);
    auto *out = static_cast<vec3 *>(Mod_AllocRecords(count, sizeof(vec3)));
    for (int32_t i = 0; i < count; i++) {
        map_vertex_t in = Map_ReadVertex(lumps[LUMP_VERTEXES].data + i * MAP_VERTEX_SIZE);
        for (int k = 0; k < 3; k++)
            out[i][k] = in.point[k];
    }
    loadmodel->vertexes = out;
    loadmodel->num_vertexes = count;
}

// The vertex numbers are stored unchecked; SurfaceEdgeVertex checks them when a face uses the
// edge.
void LoadEdges()
{
    int32_t count = RecordCount(LUMP_EDGES);
    auto *out = static_cast<bsp_edge_t *>(Mod_AllocRecords(count, sizeof(bsp_edge_t)));
    for (int32_t i = 0; i < count; i++) {
        map_edge_t in = Map_ReadEdge(lumps[LUMP_EDGES].data + i * MAP_EDGE_SIZE);
        out[i].v[0] = in.v[0];
        out[i].v[1] = in.v[1];
    }
    loadmodel->edges = out;
    loadmodel->num_edges = count;
}

// The sign of an entry is part of its meaning: a negative number walks the edge backwards. It is
// kept as read and interpreted, with its range check, in SurfaceEdgeVertex.
void LoadSurfedges()
{
    int32_t count = RecordCount(LUMP_SURFEDGES);
    auto *out = static_cast<int32_t *>(Mod_AllocRecords(count, sizeof(int32_t)));
    for (int32_t i = 0; i < count; i++)
        out[i] = ReadI32(lumps[LUMP_SURFEDGES].data + i * MAP_SURFEDGE_SIZE);
    loadmodel->surfedges = out;
    loadmodel->num_surfedges = count;
}

void LoadPlanes()
{
    int32_t count = RecordCount(LUMP_PLANES);
    auto *out = static_cast<plane_t *>(Mod_AllocRecords(count, sizeof(plane_t)));
    for (int32_t i = 0; i < count; i++) {
        map_plane_t in = Map_ReadPlane(lumps[LUMP_PLANES].data + i * MAP_PLANE_SIZE);
        // Comparisons with NaN are false, so such a plane would quietly send each walk to the same
        // side instead of failing.
        if (!std::isfinite(in.normal[0]) || !std::isfinite(in.normal[1]) ||
            !std::isfinite(in.normal[2]) || !std::isfinite(in.dist))
            Mod_BadMap("plane %i is not a finite plane", i);
        for (int k = 0; k < 3; k++)
            out[i].normal[k] = in.normal[k];
        out[i].dist = in.dist;
        out[i].type = uint8_t(in.type);
        out[i].signbits = Plane_SignBits(out[i].normal);
    }
    loadmodel->planes = out;
    loadmodel->num_planes = count;
}

// Takes the mean length of the two texture axes, rounds it down and returns the reciprocal. Axes
// of length 3 and 2 give s = 5, floor(2.5) = 2 and a result of 0.5; two unit axes give 1.
float MipAdjust(const float vecs[2][4])
{
    double s = std::sqrt(double(vecs[0][0]) * vecs[0][0] + double(vecs[0][1]) * vecs[0][1] +
                         double(vecs[0][2]) * vecs[0][2]) +
               std::sqrt(double(vecs[1][0]) * vecs[1][0] + double(vecs[1][1]) * vecs[1][1] +
                         double(vecs[1][2]) * vecs[1][2]);
    // Written as a negation so that NaN also returns 1. Below 2 the floor would be 0 and the
    // division would yield infinity.
    if (!(s >= 2)) return 1;
    return float(1 / std::floor(s / 2));
}

void LoadTexinfo()
{
    int32_t count = RecordCount(LUMP_TEXINFO);
    auto *out = static_cast<bsp_texinfo_t *>(Mod_AllocRecords(count, sizeof(bsp_texinfo_t)));
    for (int32_t i = 0; i < count; i++) {
        map_texinfo_t in = Map_ReadTexinfo(lumps[LUMP_TEXINFO].data + i * MAP_TEXINFO_SIZE);
        std::memcpy(out[i].vecs, in.vecs, sizeof(out[i].vecs));
        out[i].mip_adjust = MipAdjust(in.vecs);
        // These defaults stand when the map has no textures or the slot is empty. The flags from
        // the file are then dropped too, so a face using this record is held to the extent limit
        // even if the file marked it TEX_SPECIAL.
        out[i].texture = &placeholder_texture;
        out[i].flags = 0;
        if (!loadmodel->textures) continue;
        if (in.miptex < 0 || in.miptex >= loadmodel->numtextures)
            SV_Error("miptex >= loadmodel->numtextures");
        if (!loadmodel->textures[in.miptex]) continue;
        out[i].texture = loadmodel->textures[in.miptex];
        out[i].flags = in.flags;
    }
    loadmodel->texinfo = out;
    loadmodel->num_texinfo = count;
}

// An int16 from a value that may lie outside its range or be no number at all.
int16_t ClampShort(double v)
{
    // NaN can get this far because vertex coordinates and texture vectors are not tested for being
    // finite. It has to be caught before the cast, since converting NaN or an out-of-range double
    // to int16 is undefined.
    if (!(v == v)) return 0;
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int16_t(v);
}

// The vertex that starts surface edge number `index` of face `face`.
const vec3 &SurfaceEdgeVertex(int32_t face, int32_t index)
{
    // Held in 64 bits so that negating the lowest int32 cannot overflow. Entry 7 means edge 7
    // starting at v[0]; entry -7 means the same edge starting at v[1]. The index itself is not
    // checked here: LoadFaces has already checked the face's whole range.
    int64_t e = loadmodel->surfedges[index];
    int side = 0;
    if (e < 0) {
        e = -e;
        side = 1;
    }
    if (e >= loadmodel->num_edges) Mod_BadMap("face %i uses a bad edge number", face);
    int32_t v = loadmodel->edges[e].v[side];
    if (v >= loadmodel->num_vertexes) Mod_BadMap("face %i uses a bad vertex number", face);
    return loadmodel->vertexes[v];
}

// Projects the face's vertices onto both texture axes and widens the result outwards to multiples
// of 16. Values from 10 to 50 give low 0 and high 4, so texture_mins is 0 and extents is 64. A
// minimum of -20 becomes -32, because floor rounds away from zero there.
void CalcSurfaceExtents(int32_t face, bsp_surface_t *s)
{
    // A face without edges leaves these start values in place. Its extent is then negative, so it
    // passes the limit below and is stored clamped to -32768.
    double mins[2] = {999999, 999999};
    double maxs[2] = {-99999, -99999};
    const bsp_texinfo_t *tex = s->texinfo;
    for (int32_t i = 0; i < s->edge_count; i++) {
        const vec3 &v = SurfaceEdgeVertex(face, s->first_edge + i);
        for (int j = 0; j < 2; j++) {
            double val = double(v[0]) * tex->vecs[j][0] + double(v[1]) * tex->vecs[j][1] +
                         double(v[2]) * tex->vecs[j][2] + tex->vecs[j][3];
            if (val < mins[j]) mins[j] = val;
            if (val > maxs[j]) maxs[j] = val;
        }
    }
    for (int j = 0; j < 2; j++) {
        double low = std::floor(mins[j] / 16);
        double high = std::ceil(maxs[j] / 16);
        double extent = (high - low) * 16;
        s->texture_mins[j] = ClampShort(low * 16);
        s->extents[j] = ClampShort(extent);
        // The test uses the unclamped double, so a huge extent cannot slip under the limit by
        // being clamped first. Exactly 256 is still accepted.
        if (!(tex->flags & TEX_SPECIAL) && extent > 256) SV_Error("Bad surface extents");
    }
}

// Needs planes, texture infos, surface edges, edges, vertexes and light data in place, since each
// face is checked against them and keeps pointers into several of them.
void LoadFaces()
{
    int32_t count = RecordCount(LUMP_FACES);
    auto *out = static_cast<bsp_surface_t *>(Mod_AllocRecords(count, sizeof(bsp_surface_t)));
    loadmodel->surfaces = out;
    loadmodel->num_surfaces = count;
    for (int32_t i = 0; i < count; i++) {
        map_face_t in = Map_ReadFace(lumps[LUMP_FACES].data + i * MAP_FACE_SIZE);
        bsp_surface_t *s = &out[i];
        if (in.plane_num < 0 || in.plane_num >= loadmodel->num_planes)
            Mod_BadMap("face %i has a bad plane number", i);
        if (in.texinfo < 0 || in.texinfo >= loadmodel->num_texinfo)
            Mod_BadMap("face %i has a bad texture info number", i);
        // Must come before CalcSurfaceExtents, which indexes surfedges over this range without a
        // check of its own.
        if (!RangeFits(in.first_edge, in.edge_count, loadmodel->num_surfedges))
            Mod_BadMap("face %i has bad surface edges", i);
        s->plane = &loadmodel->planes[in.plane_num];
        s->flags = in.side ? SURF_PLANEBACK : 0;
        s->first_edge = in.first_edge;
        s->edge_count = in.edge_count;
        s->texinfo = &loadmodel->texinfo[in.texinfo];
        // Reads first_edge, edge_count and texinfo from the record, so those three must be set by
        // now.
        CalcSurfaceExtents(i, s);
        std::memcpy(s->styles, in.styles, sizeof(s->styles));
        // -1 marks a face without light samples. When the lighting lump is empty, light_size is 0
        // and -1 is the one value that passes.
        if (in.light_offset == -1) {
            s->samples = nullptr;
        } else if (in.light_offset < 0 || in.light_offset >= loadmodel->light_size) {
            Mod_BadMap("face %i has a bad light data offset", i);
        } else {
            s->samples = loadmodel->lightdata + in.light_offset;
        }
        // The kind of surface is taken from the start of the texture name, case sensitive. The
        // texture pointer is never null here, because LoadTexinfo falls back to the placeholder.
        const char *name = s->texinfo->texture->name;
        if (std::strncmp(name, "sky", 3) == 0) {
            s->flags |= SURF_DRAWSKY | SURF_DRAWTILED;
        } else if (name[0] == '*') {
            s->flags |= SURF_DRAWTURB | SURF_DRAWTILED;
            for (int j = 0; j < 2; j++) {
                // Replaces the computed extents with a fixed span of 16384 centred on zero, so
                // this has to stay after CalcSurfaceExtents. The size limit there has already been
                // applied to the real extents.
                s->extents[j] = 16384;
                s->texture_mins[j] = -8192;
            }
        }
    }
}

void LoadMarkSurfaces()
{
    int32_t count = RecordCount(LUMP_MARKSURFACES);
    auto *out = static_cast<bsp_surface_t **>(Mod_AllocRecords(count, sizeof(bsp_surface_t *)));
    for (int32_t i = 0; i < count; i++) {
        // Read as signed, so a surface number above 32767 appears negative and is refused.
        int16_t face = ReadI16(lumps[LUMP_MARKSURFACES].data + i * MAP_MARKSURFACE_SIZE);
        if (face < 0 || face >= loadmodel->num_surfaces)
            SV_Error("Mod_ParseMarksurfaces: bad surface number");
        out[i] = &loadmodel->surfaces[face];
    }
    loadmodel->mark_surfaces = out;
    loadmodel->num_mark_surfaces = count;
}

// Runs after the mark surfaces and the visibility data, because each leaf keeps pointers into
// both.
void LoadLeafs()
{
    int32_t count = RecordCount(LUMP_LEAFS);
    auto *out = static_cast<bsp_leaf_t *>(Mod_AllocRecords(count, sizeof(bsp_leaf_t)));
    for (int32_t i = 0; i < count; i++) {
        map_leaf_t in = Map_ReadLeaf(lumps[LUMP_LEAFS].data + i * MAP_LEAF_SIZE);
        // Hull 0 keeps a leaf's contents in an int16 child, where it must stay negative.
        if (in.contents >= 0 || in.contents < INT16_MIN)
            Mod_BadMap("leaf %i has bad contents %i", i, in.contents);
        if (!RangeFits(in.first_marksurface, in.marksurface_count, loadmodel->num_mark_surfaces))
            Mod_BadMap("leaf %i has bad mark surfaces", i);
        out[i].contents = in.contents;
        for (int k = 0; k < 3; k++) {
            out[i].minmaxs[k] = in.mins[k];
            out[i].minmaxs[3 + k] = in.maxs[k];
        }
        out[i].first_mark_surface = loadmodel->mark_surfaces + in.first_marksurface;
        out[i].mark_surface_count = in.marksurface_count;
        // A null row is not an error: CheckVisibilityRows skips it and Mod_DecompressRow answers
        // it with all bits set.
        if (in.vis_offset == -1) {
            out[i].compressed_vis = nullptr;
        } else if (in.vis_offset < 0 || in.vis_offset >= loadmodel->vis_size) {
            Mod_BadMap("leaf %i has a bad visibility offset", i);
        } else {
            out[i].compressed_vis = loadmodel->visdata + in.vis_offset;
        }
        std::memcpy(out[i].ambient_sound_level, in.ambient_level, NUM_AMBIENTS);
    }
    loadmodel->leafs = out;
    loadmodel->num_leafs = count;
}

// Turns child numbers into pointers, with leafs and nodes sharing one pointer type. Ranges are
// checked here, but not the shape: a loop or a shared child passes until Mod_CheckTrees runs.
void LoadNodes()
{
    int32_t count = RecordCount(LUMP_NODES);
    // Point look-ups, entity leafs and hull 0 all start at node 0.
    if (count == 0) Mod_BadMap("the map has no nodes");
    auto *out = static_cast<bsp_node_t *>(Mod_AllocRecords(count, sizeof(bsp_node_t)));
    for (int32_t i = 0; i < count; i++) {
        map_node_t in = Map_ReadNode(lumps[LUMP_NODES].data + i * MAP_NODE_SIZE);
        if (in.plane_num < 0 || in.plane_num >= loadmodel->num_planes)
            Mod_BadMap("node %i has a bad plane number", i);
        if (!RangeFits(in.first_face, in.face_count, loadmodel->num_surfaces))
            Mod_BadMap("node %i has bad faces", i);
        // Zero marks a node. Leaf contents are always negative, and walks tell the two apart by
        // this sign alone.
        out[i].contents = 0;
        for (int k = 0; k < 3; k++) {
            out[i].minmaxs[k] = in.mins[k];
            out[i].minmaxs[3 + k] = in.maxs[k];
        }
        out[i].plane = &loadmodel->planes[in.plane_num];
        out[i].first_surface = in.first_face;
        out[i].surface_count = in.face_count;
        for (int side = 0; side < 2; side++) {
            int32_t p = in.children[side];
            if (p >= 0) {
                if (p >= count) Mod_BadMap("node %i has a bad node number", i);
                // May point at a node that is not filled in yet, which is fine because the whole
                // array is already allocated.
                out[i].children[side] = &out[p];
            } else {
                // Negative children count leafs from -1 downwards: -1 is leaf 0 and -3 is leaf 2.
                if (-1 - p >= loadmodel->num_leafs) Mod_BadMap("node %i has a bad leaf number", i);
                // The cast relies on bsp_leaf_t and bsp_node_t both keeping contents at the same
                // place. Code must look at contents before touching a field that belongs to nodes
                // alone.
                out[i].children[side] = reinterpret_cast<bsp_node_t *>(&loadmodel->leafs[-1 - p]);
            }
        }
    }
    loadmodel->nodes = out;
    loadmodel->num_nodes = count;
}

void LoadClipnodes()
{
    int32_t count = RecordCount(LUMP_CLIPNODES);
    auto *out = static_cast<clip_node_t *>(Mod_AllocRecords(count, sizeof(clip_node_t)));
    for (int32_t i = 0; i < count; i++) {
        map_clipnode_t in = Map_ReadClipnode(lumps[LUMP_CLIPNODES].data + i * MAP_CLIPNODE_SIZE);
        if (in.plane_num < 0 || in.plane_num >= loadmodel->num_planes)
            Mod_BadMap("clip node %i has a bad plane number", i);
        // Just the upper bound is checked, since a negative child is no index but the contents of
        // the space on that side.
        for (int side = 0; side < 2; side++)
            if (in.children[side] >= count)
                Mod_BadMap("clip node %i has a bad clip node number", i);
        out[i].plane_num = in.plane_num;
        out[i].children[0] = in.children[0];
        out[i].children[1] = in.children[1];
    }
    loadmodel->clipnodes = out;
    loadmodel->num_clipnodes = count;

    // Hull 3 is set up like hull 1, without a box; it is never chosen.
    const int32_t *boxes[MAX_MAP_HULLS][2] = {
        {nullptr, nullptr}, {HULL1_MINS, HULL1_MAXS}, {HULL2_MINS, HULL2_MAXS}, {nullptr, nullptr}};
    for (int h = 1; h < MAX_MAP_HULLS; h++) {
        clip_hull_t *hull = &loadmodel->hulls[h];
        // Hulls 1 to 3 share one clip node array and one plane array. They differ in their box and
        // in the head node, which SetUpSubmodels fills in for each submodel.
        hull->clip_nodes = out;
        hull->planes = loadmodel->planes;
        hull->first_clipnode = 0;
        // Becomes -1 when the map has no clip nodes, which leaves the hull an empty range.
        hull->last_clipnode = count - 1;
        for (int k = 0; k < 3; k++) {
            hull->clip_mins[k] = boxes[h][0] ? float(boxes[h][0][k]) : 0;
            hull->clip_maxs[k] = boxes[h][1] ? float(boxes[h][1][k]) : 0;
        }
    }
}

void LoadEntities()
{
    loadmodel->entity_text = reinterpret_cast<char *>(CopyLump(LUMP_ENTITIES));
    // The size leaves out the terminating zero; for an empty lump the text is null and the size 0.
    loadmodel->entity_text_size = lumps[LUMP_ENTITIES].length;
}

void LoadSubmodels()
{
    int32_t count = RecordCount(LUMP_MODELS);
    auto *out = static_cast<bsp_submodel_t *>(Mod_AllocRecords(count, sizeof(bsp_submodel_t)));
    for (int32_t i = 0; i < count; i++) {
        map_model_t in = Map_ReadModel(lumps[LUMP_MODELS].data + i * MAP_MODEL_SIZE);
        for (int k = 0; k < 3; k++) {
            // The box is grown by one unit on each side, so bounds of 0 to 64 are stored as -1 to
            // 65.
            out[i].mins[k] = in.mins[k] - 1;
            out[i].maxs[k] = in.maxs[k] + 1;
            out[i].origin[k] = in.origin[k];
        }
        for (int h = 0; h < MAX_MAP_HULLS; h++) {
            // Hull 0 heads index the nodes, the other heads index the clip nodes. With no clip
            // nodes there is nothing to index, and the head numbers are kept unchecked.
            int32_t total = h == 0 ? loadmodel->num_nodes : loadmodel->num_clipnodes;
            if (total > 0 && (in.head_node[h] < 0 || in.head_node[h] >= total))
                Mod_BadMap("model %i has a bad head node for hull %i", i, h);
            out[i].head_node[h] = in.head_node[h];
        }
        // A row has a bit for each visible leaf; those leafs must exist and fit a row.
        if (in.vis_leafs < 0 || (in.vis_leafs > 0 && in.vis_leafs >= loadmodel->num_leafs) ||
            in.vis_leafs > VIS_ROW_BYTES * 8)
            Mod_BadMap("model %i has a bad visible leaf count %i", i, in.vis_leafs);
        if (!RangeFits(in.first_face, in.face_count, loadmodel->num_surfaces))
            Mod_BadMap("model %i has bad faces", i);
        // The count stays strictly below the number of leafs because leaf 0 has no bit in a row: 5
        // visible leafs need at least 6 leafs.
        out[i].vis_leafs = in.vis_leafs;
        out[i].first_face = in.first_face;
        out[i].face_count = in.face_count;
    }
    loadmodel->submodels = out;
    loadmodel->num_submodels = count;
}

// Hull 0 is the node tree seen as clip nodes: a leaf child becomes its contents.
void MakeHull0()
{
    int32_t count = loadmodel->num_nodes;
    auto *out = static_cast<clip_node_t *>(Mod_AllocRecords(count, sizeof(clip_node_t)));
    for (int32_t i = 0; i < count; i++) {
        const bsp_node_t *in = &loadmodel->nodes[i];
        // The pointer was made from a checked plane number, so the subtraction gives that number
        // back.
        out[i].plane_num = int32_t(in->plane - loadmodel->planes);
        for (int side = 0; side < 2; side++) {
            // The child may really be a leaf, so its contents are tested before its address is
            // used. Subtracting nodes from a leaf pointer would be meaningless, as leafs live in
            // another array.
            const bsp_node_t *child = in->children[side];
            out[i].children[side] =
                int16_t(child->contents < 0 ? child->contents : child - loadmodel->nodes);
        }
    }
    clip_hull_t *hull = &loadmodel->hulls[0];
    hull->clip_nodes = out;
    hull->planes = loadmodel->planes;
    hull->first_clipnode = 0;
    hull->last_clipnode = count - 1;
    hull->clip_mins = vec3{};
    hull->clip_maxs = vec3{};
}

// Rows are decoded with the world's visible leaf count (level spawning decodes
// every one of them); each must end inside the visibility data.
void CheckVisibilityRows()
{
    // Rounds up to whole bytes: 9 leafs need (9 + 7) >> 3 = 2 bytes.
    int32_t row = (loadmodel->vis_leaf_count + 7) >> 3;
    const uint8_t *end = loadmodel->visdata + loadmodel->vis_size;
    for (int32_t i = 0; i < loadmodel->num_leafs; i++) {
        const uint8_t *data = loadmodel->leafs[i].compressed_vis;
        if (!data) continue;
        int32_t out = 0;
        // Follows the coding that Mod_DecompressRow reads, counting output without storing it. A
        // nonzero byte stands for itself; a zero byte is followed by the number of zero bytes it
        // represents. The bytes 5, 0, 3 thus fill a row of 4: one literal and three zeros. At
        // least one code is read even when the row length is 0, as in the decoder.
        do {
            if (data >= end) Mod_BadMap("the visibility row of leaf %i runs past its data", i);
            if (*data) {
                data++;
                out++;
                continue;
            }
            if (data + 1 >= end) Mod_BadMap("the visibility row of leaf %i runs past its data", i);
            // A run may overshoot the row, which simply ends the loop. A run of 0 adds nothing,
            // but data still moves on, so the loop reaches either a full row or the end check.
            out += data[1];
            data += 2;
        } while (out < row);
    }
}

// Gives the map's own record submodel 0 and creates a record for each further one, named "*1",
// "*2" and so on. Each new record starts as a full copy of the one before, so they all share the
// arrays loaded from the file and differ in heads, faces, bounds and leaf count. Three submodels
// yield the map's record, "*1" and "*2".
void SetUpSubmodels(model_t *model)
{
    model_t *current = model;
    for (int32_t i = 0; i < model->num_submodels; i++) {
        const bsp_submodel_t *sub = &model->submodels[i];
        current->hulls[0].first_clipnode = sub->head_node[0];
        for (int h = 1; h < MAX_MAP_HULLS; h++) {
            current->hulls[h].first_clipnode = sub->head_node[h];
            current->hulls[h].last_clipnode = model->num_clipnodes - 1;
        }
        // Recomputed for each record once its heads are set, because the value copied from the
        // previous record belongs to other heads.
        for (clip_hull_t &hull : current->hulls)
            hull.walks_stay_inside = Hull_WalksStayInside(&hull);
        current->first_model_surface = sub->first_face;
        current->num_model_surfaces = sub->face_count;
        current->maxs = sub->maxs;
        current->mins = sub->mins;
        current->vis_leaf_count = sub->vis_leafs;
        // Has to follow the assignment of vis_leaf_count, which sets the row length. On this first
        // pass loadmodel is still the map's own record.
        if (i == 0) CheckVisibilityRows();
        // Leaves before a record is made for a submodel that does not exist.
        if (i == model->num_submodels - 1) break;

        char name[MODEL_NAME_SIZE];
        std::snprintf(name, sizeof(name), "*%i", i + 1);
        // An earlier map may have left a record of this name; it is found again and overwritten.
        // The copy also brings over needs_load, already 0 by now, so Mod_NumForName returns the
        // record without looking for a file called "*1".
        model_t *next = Mod_ForName(name);
        *next = *current;
        // The copy replaced the name with that of the previous record, so it is put back.
        std::memcpy(next->name, name, sizeof(name));
        // loadmodel moves along too, so after loading a map with several submodels it points at
        // the last one's record.
        current = loadmodel = next;
    }
}

} // namespace

// Combines the digests of the lumps by exclusive or, leaving lump 0 out of both sums. The outputs
// are written only after the header and all lump bounds have passed, so a false return leaves them
// untouched.
bool Mod_MapChecksums(const uint8_t *file, size_t size, uint32_t *checksum, uint32_t *checksum2)
{
    map_header_t header;
    if (!Map_ReadHeader(file, size, &header)) return false;
    for (const map_lump_t &lump : header.lumps)
        if (!Map_LumpInFile(lump, size)) return false;
    *checksum = 0;
    *checksum2 = 0;
    for (int i = 1; i < HEADER_LUMPS; i++) {
        uint32_t digest = COM_BlockDigest32(file + header.lumps[i].offset, header.lumps[i].length);
        *checksum ^= digest;
        // A change confined to these three lumps alters checksum but not checksum2.
        if (i == LUMP_VISIBILITY || i == LUMP_NODES || i == LUMP_LEAFS) continue;
        *checksum2 ^= digest;
    }
    return true;
}

// Reads the map name through loadmodel, so that pointer must be set before a loader can fail. A
// fault text longer than the buffer is cut.
void Mod_BadMap(const char *format, ...)
{
    char fault[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(fault, sizeof(fault), format, args);
    va_end(args);
    SV_Error("Mod_LoadBrushModel: %s: %s", loadmodel->name, fault);
}

void *Mod_AllocRecords(int64_t count, int64_t bytes)
{
    // The hunk counts in int32 and adds its own header and rounding.
    if (count * bytes > INT32_MAX - 1024) Mod_BadMap("a lump is too large to load");
    // The product was formed in 64 bits and compared with the limit above, so a large positive
    // size is refused rather than wrapped by this cast.
    return Hunk_Alloc(int32_t(count * bytes), load_basename);
}

// Expects loadmodel's arrays to be built in dependency order: geometry and textures before faces,
// faces before mark surfaces, those before leafs, leafs before nodes. Moving a loader ahead of
// what it checks against would test its numbers against counts that are not set for this map.
void Mod_LoadBrushModel(model_t *model, const uint8_t *file, int32_t size)
{
    // Set before the first check, because Mod_BadMap takes the map name from it.
    loadmodel = model;
    loadmodel->model_type = MODEL_BRUSH;

    map_header_t header;
    // The sign is tested before the cast, since a negative size would become an enormous size_t.
    if (size < 0 || !Map_ReadHeader(file, size_t(size), &header))
        Mod_BadMap("the file is too short for a map header");
    if (header.version != BSP_VERSION && header.version != BSP_VERSION_29)
        Sys_Error("Mod_LoadBrushModel: %s has wrong version number (%i should be %i)", model->name,
                  header.version, BSP_VERSION);
    for (int i = 0; i < HEADER_LUMPS; i++) {
        if (!Map_LumpInFile(header.lumps[i], size_t(size)))
            Mod_BadMap("lump %i lies outside the file", i);
        lumps[i].data = file + header.lumps[i].offset;
        lumps[i].length = header.lumps[i].length;
    }

    // The result can be ignored: the header and the lump bounds have just passed the same tests.
    Mod_MapChecksums(file, size_t(size), &model->checksum, &model->checksum2);

    LoadVertexes();
    LoadEdges();
    LoadSurfedges();
    Mod_LoadTextures(lumps[LUMP_TEXTURES]);
    loadmodel->lightdata = CopyLump(LUMP_LIGHTING);
    loadmodel->light_size = lumps[LUMP_LIGHTING].length;
    LoadPlanes();
    LoadTexinfo();
    LoadFaces();
    LoadMarkSurfaces();
    // Must precede LoadLeafs, which checks its offsets against vis_size and points into this copy.
    loadmodel->visdata = CopyLump(LUMP_VISIBILITY);
    loadmodel->vis_size = lumps[LUMP_VISIBILITY].length;
    LoadLeafs();
    LoadNodes();
    LoadClipnodes();
    LoadEntities();
    LoadSubmodels();
    // Needs the finished nodes and leafs, and the nonzero node count that LoadNodes insists on.
    MakeHull0();
    Mod_CheckTrees();

    // Comes last because it copies the whole record: a field set on the map's record afterwards
    // would be missing from the submodels.
    SetUpSubmodels(model);
}
