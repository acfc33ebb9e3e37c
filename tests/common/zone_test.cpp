/*
 * Checks the zone allocator both by the pointers it returns and by the block headers that lie in
 * front of them. Blocks fill the zone without gaps, are linked both ways, and carry a tag that is
 * 0 when free and a guard value in their last four bytes. Searches for space start at a rover that
 * moves on with allocations and merges, so the order of calls decides which block is found. The
 * fixture gives each test a fresh zone in its own memory, and the last tests expect fatal errors
 * for bad requests, bad frees and damaged headers.
 */
#include <cstring>
#include <functional>
#include <string>

#include "common/hunk.h"
#include "common/zone.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

constexpr int32_t HEADER = int32_t(sizeof(zone_block_t));

// The header sits directly before the data, so one step back reaches it. This holds only for
// pointers the zone handed out.
zone_block_t *Block(void *data)
{
    return static_cast<zone_block_t *>(data) - 1;
}

uint8_t *Bytes(zone_block_t *block)
{
    return reinterpret_cast<uint8_t *>(block);
}

// Data, header and four guard bytes, rounded up to a multiple of 8. With a 40-byte header, 11
// bytes need 55 and get 56, while 12 need exactly 56.
int32_t Needed(int32_t size)
{
    return (size + HEADER + 4 + 7) & ~7;
}

// The data size whose block is exactly `bytes` long (bytes a multiple of 8).
int32_t RequestFor(int32_t bytes)
{
    return bytes - HEADER - 4;
}

// Each test works on its own small zone, filled with junk first so that
// zero-filling shows; the core is restored afterwards.
class ZoneTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The core starts first, and Z_Init then moves the zone into region. The junk must be
        // written before Z_Init, which places its headers there.
        Test_StartCore();
        memset(region, 0xAA, sizeof(region));
        Z_Init(region, int32_t(sizeof(region)));
    }
    // Starting the core again takes the zone out of region before the fixture's memory is gone.
    void TearDown() override { Test_StartCore(); }
    alignas(16) uint8_t region[4096];
};

TEST_F(ZoneTest, HeaderIsFortyBytesWithEightBytePointers)
{
    if (sizeof(void *) != 8) GTEST_SKIP();
    EXPECT_EQ(HEADER, 40);
    EXPECT_EQ(Block(Z_Malloc(1))->size, 48); // 40 + 1 + 4 = 45, up to 48
}

TEST_F(ZoneTest, BlocksAreRoundedGuardedAndContiguous)
{
    const int32_t sizes[] = {0, 1, 3, 4, 11, 12, 100};
    void *previous = nullptr;
    for (int32_t size : sizes) {
        uint8_t *data = static_cast<uint8_t *>(Z_Malloc(size));
        zone_block_t *block = Block(data);
        EXPECT_EQ(block->size, Needed(size)) << size;
        EXPECT_EQ(block->tag, 1);
        EXPECT_EQ(block->id, ZONE_ID);
        int32_t guard;
        // The guard is in the last four bytes of the rounded block, not right behind the data, and
        // is copied out because it is read from raw bytes.
        memcpy(&guard, Bytes(block) + block->size - 4, sizeof(guard));
        EXPECT_EQ(guard, ZONE_ID) << size;
        for (int32_t i = 0; i < size; i++)
            ASSERT_EQ(data[i], 0) << size;
        if (previous) {
            EXPECT_EQ(Bytes(Block(previous)) + Block(previous)->size, Bytes(block));
            EXPECT_EQ(block->prev, Block(previous));
        }
        previous = data;
    }
    Z_CheckHeap();
}

TEST_F(ZoneTest, SmallLeftoverIsHandedOutWithTheBlock)
{
    struct {
        int32_t leftover;
        // A remainder of 64 bytes or less stays with the allocated block; 72 is enough to become a
        // free block of its own.
        bool split;
    } cases[] = {{0, false}, {8, false}, {64, false}, {72, true}};
    for (const auto &c : cases) {
        Z_Init(region, int32_t(sizeof(region)));
        // After one small allocation the next block is the whole free tail, so the request can be
        // sized to leave an exact remainder.
        zone_block_t *rest = Block(Z_Malloc(8))->next;
        int32_t free_bytes = rest->size;
        zone_block_t *taken = Block(Z_Malloc(RequestFor(free_bytes - c.leftover)));
        EXPECT_EQ(taken, rest);
        if (c.split) {
            EXPECT_EQ(taken->size, free_bytes - c.leftover);
            EXPECT_EQ(taken->next->size, c.leftover);
            EXPECT_EQ(taken->next->tag, 0);
            EXPECT_EQ(taken->next->id, ZONE_ID);
            EXPECT_EQ(taken->next->prev, taken);
        } else {
            EXPECT_EQ(taken->size, free_bytes) << c.leftover;
        }
        Z_CheckHeap();
    }
}

TEST_F(ZoneTest, FreeingBetweenTwoFreeBlocksLeavesOne)
{
    void *a = Z_Malloc(16), *b = Z_Malloc(24), *c = Z_Malloc(32), *d = Z_Malloc(8);
    int32_t total = Block(a)->size + Block(b)->size + Block(c)->size;
    // Freeing a and c first gives b a free neighbour on both sides, while d keeps them apart from
    // the free tail. All three must end up under a's header.
    Z_Free(a);
    Z_Free(c);
    Z_Free(b);
    EXPECT_EQ(Block(a)->tag, 0);
    EXPECT_EQ(Block(a)->size, total);
    EXPECT_EQ(Block(a)->next, Block(d));
    EXPECT_EQ(Block(d)->prev, Block(a));
    Z_CheckHeap();
    // With the tail taken, the merged space is found as one block.
    Z_Malloc(RequestFor(Block(d)->next->size));
    EXPECT_EQ(Z_Malloc(RequestFor(total)), a);
}

TEST_F(ZoneTest, RoverContinuesAfterTheLastAllocation)
{
    void *a = Z_Malloc(16);
    void *b = Z_Malloc(16);
    Z_Free(a);
    void *x = Z_Malloc(16);
    EXPECT_GT(x, b) << "the hole at the start is passed over while the rover is ahead of it";

    // Take the whole tail; the next search goes round and finds the hole.
    zone_block_t *tail = Block(x)->next;
    Z_Malloc(RequestFor(tail->size));
    EXPECT_EQ(Z_Malloc(16), a);
    Z_CheckHeap();
}

TEST_F(ZoneTest, RoverFollowsMerges)
{
    // The rover sits on the free tail after c; freeing c absorbs the tail.
    void *a = Z_Malloc(16);
    Z_Malloc(16);
    void *c = Z_Malloc(16);
    Z_Free(c);
    // Getting c's address again shows that the rover moved to the merged block and was not left on
    // the absorbed tail header.
    EXPECT_EQ(Z_Malloc(16), c);
    Z_CheckHeap();

    // The rover sits on b; freeing b merges it into the free a before it.
    Z_Init(region, int32_t(sizeof(region)));
    a = Z_Malloc(16);
    void *b = Z_Malloc(16);
    Z_Free(a);
    Z_Malloc(RequestFor(Block(b)->next->size)); // the tail, whole: the rover wraps
    EXPECT_EQ(Z_Malloc(16), a);                 // the rover is now on b
    Z_Free(a);
    Z_Free(b);
    // With a 40-byte header each 16-byte request takes 64 bytes and this one takes 88. It fits
    // only in the 128 bytes of a and b merged, since the tail is in use.
    EXPECT_EQ(Z_Malloc(40), a);
    Z_CheckHeap();
}

TEST_F(ZoneTest, TagMallocReturnsNullWhenNothingFits)
{
    // Neither a size that leaves no room for the header, nor a negative one, nor one that would
    // overflow when the header is added may be fatal here; Z_Malloc is the call that turns null
    // into an error.
    EXPECT_EQ(Z_TagMalloc(int32_t(sizeof(region)), 1), nullptr);
    EXPECT_EQ(Z_TagMalloc(-8, 1), nullptr);
    EXPECT_EQ(Z_TagMalloc(INT32_MAX, 1), nullptr);
    void *tagged = Z_TagMalloc(10, 7);
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(Block(tagged)->tag, 7);
    Z_Free(tagged);
}

TEST_F(ZoneTest, AllocationFaults)
{
    EXPECT_SYS_ERROR(Z_TagMalloc(8, 0), "Z_TagMalloc: tried to use a 0 tag");
    EXPECT_SYS_ERROR(Z_Malloc(5000), "Z_Malloc: failed on allocation of 5000 bytes");
    EXPECT_SYS_ERROR(Z_Malloc(-1), "Z_Malloc: failed on allocation of -1 bytes");
    EXPECT_SYS_ERROR(Z_Malloc(INT32_MAX), "Z_Malloc: failed on allocation of 2147483647 bytes");
}

TEST_F(ZoneTest, FreeFaults)
{
    // Large enough that a pointer 96 bytes in has only zeroed data where its header would be, so
    // no id is found there.
    uint8_t *a = static_cast<uint8_t *>(Z_Malloc(200));
    void *freed = Z_Malloc(8);
    // The block merges with the free tail behind it but keeps its own header with tag 0, which is
    // how the second free is recognised.
    Z_Free(freed);
    void *hunk = Hunk_Alloc(64, "outside");
    const char *without_id = "Z_Free: freed a pointer without ZONEID";
    EXPECT_SYS_ERROR(Z_Free(nullptr), "Z_Free: NULL pointer");
    EXPECT_SYS_ERROR(Z_Free(freed), "Z_Free: freed a freed pointer");
    EXPECT_SYS_ERROR(Z_Free(a + 96), without_id); // inside a's zeroed data
    EXPECT_SYS_ERROR(Z_Free(a + 3), without_id);  // not on a block boundary
    EXPECT_SYS_ERROR(Z_Free(hunk), without_id);
    EXPECT_SYS_ERROR(Z_Free(region), without_id);
    EXPECT_SYS_ERROR(Z_Free(region + sizeof(region)), without_id);
    EXPECT_SYS_ERROR(Z_Free(reinterpret_cast<void *>(uintptr_t(8))), without_id);
}

TEST_F(ZoneTest, CheckHeapFindsDamage)
{
    void *a = Z_Malloc(16), *b = Z_Malloc(16), *c = Z_Malloc(16);
    // A free b between two used blocks sets up the last case: clearing a's tag then puts two free
    // blocks side by side.
    Z_Free(b);
    struct {
        std::function<void()> damage;
        const char *message;
    } cases[] = {
        {[&] { Block(a)->size += 8; }, "Z_CheckHeap: block size does not touch the next block\n"},
        {[&] { Block(a)->size = 0; }, "Z_CheckHeap: block size does not touch the next block\n"},
        {[&] { Block(c)->prev = Block(a); },
         "Z_CheckHeap: next block doesn't have proper back link\n"},
        {[&] { Block(a)->tag = 0; }, "Z_CheckHeap: two consecutive free blocks\n"},
    };
    // Here c is the case, while the lambdas still refer to the pointer c above. Each case expects
    // the message of its own damage alone, so damage done inside the macro must not last into the
    // next one.
    for (const auto &c : cases) {
        EXPECT_SYS_ERROR(
            {
                c.damage();
                Z_CheckHeap();
            },
            c.message);
        // Every allocation checks the whole zone first.
        EXPECT_SYS_ERROR(
            {
                c.damage();
                Z_Malloc(4);
            },
            c.message);
    }
}

} // namespace
