/*
 * Checks where the cache puts its entries in the free space between the low and high ends of the
 * hunk, and what happens to them when either end grows. Each test allocates entries through the
 * owners a to e, whose data pointer the cache sets, updates on a move and nulls on eviction.
 * Positions are compared through the entry header in front of the data, and fill patterns show
 * whether a move kept the contents. Sizes are chosen around a 16-byte hunk block header, so that a
 * block ends exactly at an entry's edge.
 */
#include <cstring>
#include <string>

#include "common/cache.h"
#include "common/hunk.h"
#include "console/command_table.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

constexpr int32_t DATA = 64; // data bytes of the test entries

// Header and data together, rounded up to a multiple of 16. If the header took 56 bytes, 64 data
// bytes would make 120 and occupy 128.
int32_t EntryBytes(int32_t size)
{
    return (size + int32_t(sizeof(cache_entry_t)) + 15) & ~15;
}

const int32_t ENTRY = EntryBytes(DATA);

// The header lies directly before the data. The owner must have an entry, as a null data pointer
// gives no usable address.
uint8_t *EntryAt(const cache_owner_t &owner)
{
    return static_cast<uint8_t *>(owner.data) - sizeof(cache_entry_t);
}

void Fill(cache_owner_t &owner, uint8_t value)
{
    memset(owner.data, value, DATA);
}

bool Holds(const cache_owner_t &owner, uint8_t value)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(owner.data);
    for (int32_t i = 0; i < DATA; i++)
        if (bytes[i] != value) return false;
    return true;
}

class CacheTest : public ::testing::Test
{
  protected:
    void SetUp() override { Test_StartCore(1 << 20); }
    void TearDown() override { Test_StartCore(); }
    // Eats low hunk until exactly `bytes` are free between the hunk ends.
    void LeaveFree(int32_t bytes) { Hunk_Alloc(Hunk_FreeSpace() - bytes - 16, "filler"); }
    cache_owner_t a{}, b{}, c{}, d{}, e{};
};

TEST_F(CacheTest, EntriesArePlacedUpwardFromTheLowEnd)
{
    uint8_t *low = Hunk_LowEnd();
    void *data = Cache_Alloc(&a, DATA, "a_very_long_cache_name");
    EXPECT_EQ(data, a.data);
    EXPECT_EQ(EntryAt(a), low);
    const cache_entry_t *entry = reinterpret_cast<const cache_entry_t *>(low);
    EXPECT_EQ(entry->size, ENTRY);
    EXPECT_EQ(entry->owner, &a);
    // Names are cut to 15 characters plus the terminating zero.
    EXPECT_EQ(std::string(entry->name), "a_very_long_cac");

    Cache_Alloc(&b, 1, "b");
    EXPECT_EQ(EntryAt(b), low + ENTRY);
    EXPECT_EQ(reinterpret_cast<const cache_entry_t *>(EntryAt(b))->size, EntryBytes(1));
    EXPECT_EQ(Cache_Lookup(&b), b.data);
    EXPECT_EQ(Cache_Lookup(&c), nullptr);
    // The cache takes no hunk space of its own.
    EXPECT_EQ(Hunk_LowEnd(), low);
}

TEST_F(CacheTest, NewEntryTakesTheFirstGapThatFits)
{
    Cache_Alloc(&a, DATA, "a");
    Cache_Alloc(&b, DATA, "b");
    Cache_Alloc(&c, DATA, "c");
    uint8_t *gap = EntryAt(b);
    Cache_Free(&b);
    EXPECT_EQ(b.data, nullptr);
    Cache_Alloc(&d, DATA + 16, "d"); // too big for the gap
    EXPECT_EQ(EntryAt(d), EntryAt(c) + ENTRY);
    Cache_Alloc(&e, DATA, "e");
    EXPECT_EQ(EntryAt(e), gap);
}

TEST_F(CacheTest, LowHunkGrowthMovesEntriesAboveIt)
{
    Cache_Alloc(&a, DATA, "a");
    Cache_Alloc(&b, DATA, "b");
    Fill(a, 0x11);
    Fill(b, 0x22);
    uint8_t *b_entry = EntryAt(b);

    // Covers a only: a moves above b, b stays.
    uint8_t *block = static_cast<uint8_t *>(Hunk_Alloc(ENTRY - 16, "grow"));
    EXPECT_EQ(EntryAt(b), b_entry);
    EXPECT_EQ(EntryAt(a), b_entry + ENTRY);
    EXPECT_TRUE(Holds(a, 0x11));
    EXPECT_TRUE(Holds(b, 0x22));
    EXPECT_EQ(reinterpret_cast<cache_entry_t *>(EntryAt(a))->owner, &a);
    for (int32_t i = 0; i < ENTRY - 16; i++)
        ASSERT_EQ(block[i], 0) << "the hunk block is cleared after the entries left it";

    // Covers both: each lands at or above the new low end, data intact.
    Hunk_Alloc(3 * ENTRY, "grow");
    EXPECT_GE(EntryAt(a), Hunk_LowEnd());
    EXPECT_GE(EntryAt(b), Hunk_LowEnd());
    EXPECT_TRUE(Holds(a, 0x11));
    EXPECT_TRUE(Holds(b, 0x22));
}

TEST_F(CacheTest, LowHunkGrowthDiscardsWhatCannotMove)
{
    // Room for a single entry. The empty block below still needs 16 bytes for its header, which
    // cuts into a and leaves less than ENTRY bytes to move it to.
    LeaveFree(ENTRY);
    Cache_Alloc(&a, DATA, "a");
    Hunk_Alloc(0, "grow");
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(Cache_Lookup(&a), nullptr);
}

TEST_F(CacheTest, HighHunkGrowthMovesIntoAGapOrDiscards)
{
    LeaveFree(4 * ENTRY);
    Cache_Alloc(&a, DATA, "a");
    Cache_Alloc(&b, DATA, "b");
    Cache_Alloc(&c, DATA, "c");
    Fill(c, 0x33);
    uint8_t *gap = EntryAt(b);
    Cache_Free(&b);

    // The high end comes down to c's start: c moves into b's old place.
    ASSERT_NE(Hunk_HighAllocName(2 * ENTRY - 16, "high"), nullptr);
    EXPECT_EQ(EntryAt(c), gap);
    EXPECT_TRUE(Holds(c, 0x33));

    // Now down into c, with no room above a: c is discarded, a stays.
    Fill(a, 0x44);
    // A block without data still takes 16 bytes, enough to reach into c, which now lies directly
    // above a.
    ASSERT_NE(Hunk_HighAllocName(0, "high"), nullptr);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_TRUE(Holds(a, 0x44));
    EXPECT_LE(EntryAt(a) + ENTRY, Hunk_HighEnd());
}

TEST_F(CacheTest, LeastRecentlyUsedEntryIsEvicted)
{
    LeaveFree(3 * ENTRY);
    Cache_Alloc(&a, DATA, "a");
    Cache_Alloc(&b, DATA, "b");
    Cache_Alloc(&c, DATA, "c");
    Fill(a, 0x11);
    Fill(c, 0x33);
    uint8_t *b_place = EntryAt(b), *c_place = EntryAt(c);
    // Without this lookup a would be the oldest entry and be evicted first. A lookup counts as a
    // use, not just an allocation.
    Cache_Lookup(&a); // recent use, newest first: a, c, b

    Cache_Alloc(&d, DATA, "d");
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(EntryAt(d), b_place);
    EXPECT_TRUE(Holds(a, 0x11));
    EXPECT_TRUE(Holds(c, 0x33));

    Cache_Alloc(&e, DATA, "e"); // d, a, c: c goes
    EXPECT_EQ(c.data, nullptr);
    EXPECT_EQ(EntryAt(e), c_place);
    EXPECT_NE(a.data, nullptr);
    EXPECT_NE(d.data, nullptr);
}

TEST_F(CacheTest, FlushCommandEmptiesTheCache)
{
    int32_t free_space = Hunk_FreeSpace();
    // Flushing an empty cache must neither print nor take hunk space.
    std::string out = CaptureOutput([] { Cmd_ExecuteLine("flush"); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(Hunk_FreeSpace(), free_space);

    uint8_t *low = Hunk_LowEnd();
    Cache_Alloc(&a, DATA, "a");
    Cache_Alloc(&b, DATA, "b");
    Cmd_ExecuteLine("flush");
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(b.data, nullptr);
    Cache_Alloc(&c, DATA, "c");
    EXPECT_EQ(EntryAt(c), low);
}

TEST_F(CacheTest, Faults)
{
    Cache_Alloc(&a, DATA, "a");
    EXPECT_SYS_ERROR(Cache_Alloc(&a, DATA, "a"), "Cache_Alloc: allready allocated");
    EXPECT_SYS_ERROR(Cache_Alloc(&b, 0, "b"), "Cache_Alloc: size 0");
    EXPECT_SYS_ERROR(Cache_Alloc(&b, -5, "b"), "Cache_Alloc: size -5");
    EXPECT_SYS_ERROR(Cache_Free(&b), "Cache_Free: not allocated");
    // Everything is evicted first; then the request still does not fit.
    int32_t too_big = Hunk_FreeSpace();
    EXPECT_SYS_ERROR(Cache_Alloc(&b, too_big, "b"),
                     "Cache_TryAlloc: " + std::to_string(EntryBytes(too_big)) +
                         " is greater then free hunk");
    // The rounded size exceeds INT32_MAX, so the sum has to be formed in a wider type. In 32 bits
    // it would wrap to a negative number and seem to fit.
    EXPECT_SYS_ERROR(Cache_Alloc(&b, INT32_MAX, "b"),
                     "Cache_TryAlloc: 2147483712 is greater then free hunk");
}

} // namespace
