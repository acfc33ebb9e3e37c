// The textures lump of a map: the texture records with their pixels, and the
// animation links of the textures whose names begin with "+".
#include <cstring>

#include "host/host.h"
#include "world/model_internal.h"

namespace
{

constexpr int MAX_ANIM_FRAMES = 10;

// Pixel bytes of the four mip levels, in the 32-bit arithmetic of the format.
uint32_t PixelBytes(const map_miptex_t &mt)
{
    return ((mt.width * mt.height) >> 6) * 85;
}

bsp_texture_t *LoadTexture(const map_lump_view_t &lump, int32_t index, int32_t offset)
{
    if (offset < 0 || int64_t(offset) + int64_t(MAP_MIPTEX_HEAD_SIZE) > lump.length)
        Mod_BadMap("texture %i lies outside the textures lump", index);
    const uint8_t *head = lump.data + offset;
    map_miptex_t mt = Map_ReadMiptex(head);
    if ((mt.width & 15) || (mt.height & 15))
        SV_Error("Texture %.*s is not 16 aligned", MIPTEX_NAME_SIZE, mt.name);
    uint32_t pixels = PixelBytes(mt);
    if (int64_t(offset) + int64_t(MAP_MIPTEX_HEAD_SIZE) + pixels > lump.length)
        Mod_BadMap("the pixels of texture %i lie outside the textures lump", index);

    auto *tx =
        static_cast<bsp_texture_t *>(Mod_AllocRecords(int64_t(sizeof(bsp_texture_t)) + pixels, 1));
    std::memcpy(tx->name, mt.name, sizeof(tx->name));
    tx->width = mt.width;
    tx->height = mt.height;
    for (int j = 0; j < MIPLEVELS; j++)
        tx->offsets[j] =
            mt.offsets[j] + uint32_t(sizeof(bsp_texture_t)) - uint32_t(MAP_MIPTEX_HEAD_SIZE);
    std::memcpy(tx + 1, head + MAP_MIPTEX_HEAD_SIZE, pixels);
    return tx;
}

// The frame slot of a "+" name's second character: 0..9 primary, 10..19
// alternate ("A".."J", either case), -1 for anything else.
int FrameSlot(const bsp_texture_t *tx)
{
    char c = tx->name[1];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'J') return MAX_ANIM_FRAMES + (c - 'A');
    return -1;
}

bool SameSequence(const bsp_texture_t *a, const bsp_texture_t *b)
{
    return b->name[0] == '+' && std::strncmp(a->name + 2, b->name + 2, MIPTEX_NAME_SIZE - 2) == 0;
}

void LinkFrames(bsp_texture_t *const *frames, int max, bsp_texture_t *other,
                const bsp_texture_t *first)
{
    for (int k = 0; k < max; k++) {
        bsp_texture_t *tx = frames[k];
        if (!tx) SV_Error("Missing frame %i of %.*s", k, MIPTEX_NAME_SIZE, first->name);
        tx->anim_total = max * 2;
        tx->anim_min = k * 2;
        tx->anim_max = (k + 1) * 2;
        tx->anim_next = frames[(k + 1) % max];
        if (other) tx->alternate_anims = other;
    }
}

void LinkAnimation(int32_t i)
{
    bsp_texture_t **textures = loadmodel->textures;
    bsp_texture_t *anims[MAX_ANIM_FRAMES] = {};
    bsp_texture_t *altanims[MAX_ANIM_FRAMES] = {};
    int max = 0, altmax = 0;
    bsp_texture_t *first = textures[i];

    for (int32_t j = i; j < loadmodel->numtextures; j++) {
        bsp_texture_t *tx = textures[j];
        if (!tx || (j > i && !SameSequence(first, tx))) continue;
        int slot = FrameSlot(tx);
        if (slot < 0) SV_Error("Bad animating texture %.*s", MIPTEX_NAME_SIZE, first->name);
        if (slot < MAX_ANIM_FRAMES) {
            anims[slot] = tx;
            if (slot + 1 > max) max = slot + 1;
        } else {
            slot -= MAX_ANIM_FRAMES;
            altanims[slot] = tx;
            if (slot + 1 > altmax) altmax = slot + 1;
        }
    }
    LinkFrames(anims, max, altmax ? altanims[0] : nullptr, first);
    LinkFrames(altanims, altmax, max ? anims[0] : nullptr, first);
}

} // namespace

void Mod_LoadTextures(const map_lump_view_t &lump)
{
    loadmodel->textures = nullptr;
    loadmodel->numtextures = 0;
    if (lump.length == 0) return;
    if (lump.length < 4) Mod_BadMap("the textures lump is too short");
    int32_t count = ReadI32(lump.data);
    if (count < 0 || 4 + 4 * int64_t(count) > lump.length)
        Mod_BadMap("the textures lump is too short for %i textures", count);

    auto *textures =
        static_cast<bsp_texture_t **>(Mod_AllocRecords(count, sizeof(bsp_texture_t *)));
    loadmodel->textures = textures;
    loadmodel->numtextures = count;
    for (int32_t i = 0; i < count; i++) {
        int32_t offset = ReadI32(lump.data + 4 + 4 * i);
        textures[i] = offset == -1 ? nullptr : LoadTexture(lump, i, offset);
    }

    for (int32_t i = 0; i < count; i++) {
        bsp_texture_t *tx = textures[i];
        if (!tx || tx->name[0] != '+' || tx->anim_next) continue;
        LinkAnimation(i);
    }
}
