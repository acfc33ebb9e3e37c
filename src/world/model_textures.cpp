// The textures lump of a map: the texture records with their pixels, and the
// animation links of the textures whose names begin with "+".
#include <algorithm>
#include <cstring>
#include <iterator>

#include "common/hunk.h"
#include "sys/error.h"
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

// The sequence name of a "+" texture is its name from the third character
// on, as far as strncmp reads it.
int CompareSequenceNames(const bsp_texture_t *a, const bsp_texture_t *b)
{
    return std::strncmp(a->name + 2, b->name + 2, MIPTEX_NAME_SIZE - 2);
}

// Orders "+" textures by sequence name, then by their number.
struct sequence_order_t {
    const bsp_texture_t *const *textures;
    bool operator()(int32_t a, int32_t b) const
    {
        int c = CompareSequenceNames(textures[a], textures[b]);
        return c != 0 ? c < 0 : a < b;
    }
};

// One sequence: for each frame slot the highest texture number that files
// into it, and the highest with a bad second character (-1 for none).
struct sequence_t {
    int32_t last_in_slot[2 * MAX_ANIM_FRAMES];
    int32_t last_bad;
};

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

// Texture i and every later texture of its sequence file into the frame
// slots, a later one replacing an earlier one in the same slot. Those that
// fill a slot are the last of the sequence in it, when at or after i.
void LinkAnimation(int32_t i, const sequence_t &sequence)
{
    bsp_texture_t **textures = loadmodel->textures;
    bsp_texture_t *frames[2 * MAX_ANIM_FRAMES] = {};
    int max = 0, altmax = 0;
    bsp_texture_t *first = textures[i];
    if (sequence.last_bad >= i)
        SV_Error("Bad animating texture %.*s", MIPTEX_NAME_SIZE, first->name);
    for (int slot = 0; slot < 2 * MAX_ANIM_FRAMES; slot++) {
        if (sequence.last_in_slot[slot] < i) continue;
        frames[slot] = textures[sequence.last_in_slot[slot]];
        if (slot < MAX_ANIM_FRAMES)
            max = slot + 1;
        else
            altmax = slot - MAX_ANIM_FRAMES + 1;
    }
    bsp_texture_t **anims = frames, **altanims = frames + MAX_ANIM_FRAMES;
    LinkFrames(anims, max, altmax ? altanims[0] : nullptr, first);
    LinkFrames(altanims, altmax, max ? anims[0] : nullptr, first);
}

// Sorting the "+" textures by sequence name keeps the linking linear in the
// number of textures however many sequences there are. The work arrays live
// on the hunk above the textures and are given back afterwards.
void LinkAnimations()
{
    bsp_texture_t **textures = loadmodel->textures;
    int32_t count = loadmodel->numtextures, animated = 0;
    int32_t mark = Hunk_LowMark();
    auto *order = static_cast<int32_t *>(Mod_AllocRecords(count, sizeof(int32_t)));
    auto *sequence_of = static_cast<int32_t *>(Mod_AllocRecords(count, sizeof(int32_t)));
    auto *sequences = static_cast<sequence_t *>(Mod_AllocRecords(count, sizeof(sequence_t)));
    for (int32_t i = 0; i < count; i++)
        if (textures[i] && textures[i]->name[0] == '+') order[animated++] = i;
    std::sort(order, order + animated, sequence_order_t{textures});

    int32_t sequence_count = 0;
    for (int32_t k = 0; k < animated; k++) {
        int32_t i = order[k];
        if (k == 0 || CompareSequenceNames(textures[order[k - 1]], textures[i]) != 0) {
            sequence_t &fresh = sequences[sequence_count++];
            std::fill(std::begin(fresh.last_in_slot), std::end(fresh.last_in_slot), -1);
            fresh.last_bad = -1;
        }
        sequence_t &sequence = sequences[sequence_count - 1];
        sequence_of[i] = sequence_count - 1;
        int slot = FrameSlot(textures[i]);
        if (slot < 0)
            sequence.last_bad = i;
        else
            sequence.last_in_slot[slot] = i;
    }

    for (int32_t i = 0; i < count; i++) {
        bsp_texture_t *tx = textures[i];
        if (!tx || tx->name[0] != '+' || tx->anim_next) continue;
        LinkAnimation(i, sequences[sequence_of[i]]);
    }
    Hunk_FreeToLowMark(mark);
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

    LinkAnimations();
}
