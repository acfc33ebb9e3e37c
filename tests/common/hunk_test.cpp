/*
 * Checks a memory region that hands out blocks from both ends, and the startup code that sizes the
 * zone inside it. A block is a 16-byte header followed by its data, so the tests step back from a
 * returned pointer to read sentinel, size and name, and compare marks and free space around a
 * call. The low end treats shortage as a fatal error, while the high end prints a message and
 * returns null. Tests that change the arguments or the memory block start the core again
 * afterwards, because this state is global and shared between tests.
 */
#include <cstring>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/hunk.h"
#include "common/zone.h"
#include "console/command_table.h"
#include "console/cvar.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

// Valid only for a pointer returned by a hunk allocation, since the header lies directly in front
// of the data.
const hunk_header_t *HeaderOf(const void *data)
{
    return static_cast<const hunk_header_t *>(data) - 1;
}

bool AllZero(const void *data, size_t size)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; i++)
        if (bytes[i]) return false;
    return true;
}

class HunkTest : public CoreTest
{
};

TEST_F(HunkTest, LowBlocksRoundToSixteenPlusHeader)
{
    // The header is added before rounding up to 16: 17 + 16 = 33 becomes 48, and 1000 + 16 = 1016
    // becomes 1024. A request of 0 still costs its header.
    struct {
        int32_t request;
        int32_t used;
    } cases[] = {{0, 16}, {1, 32}, {15, 32}, {16, 32}, {17, 48}, {1000, 1024}};
    for (const auto &c : cases) {
        int32_t before = Hunk_LowMark();
        int32_t free_before = Hunk_FreeSpace();
        void *data = Hunk_Alloc(c.request, "case");
        EXPECT_EQ(Hunk_LowMark() - before, c.used) << c.request;
        EXPECT_EQ(free_before - Hunk_FreeSpace(), c.used) << c.request;
        EXPECT_EQ(HeaderOf(data)->sentinel, HUNK_SENTINEL);
        EXPECT_EQ(HeaderOf(data)->size, c.used);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    }
}

TEST_F(HunkTest, HeaderNameIsCutToEightCharacters)
{
    void *level = Hunk_Alloc(0, "-HOST_HUNKLEVEL-");
    // A cut name fills all eight bytes and has no terminator, so the string is built with an
    // explicit length.
    EXPECT_EQ(std::string(HeaderOf(level)->name, HUNK_NAME_SIZE), "-HOST_HU");
    EXPECT_EQ(HeaderOf(level)->size, 16);

    void *unnamed = Hunk_AllocUnnamed(4);
    // Seven letters plus one zero fill the field. Comparing all eight bytes also proves that the
    // padding is zero.
    EXPECT_EQ(std::string(HeaderOf(unnamed)->name, HUNK_NAME_SIZE),
              std::string("unknown\0", HUNK_NAME_SIZE));
    void *short_name = Hunk_Alloc(4, "ab");
    EXPECT_EQ(std::string(HeaderOf(short_name)->name, HUNK_NAME_SIZE),
              std::string("ab\0\0\0\0\0\0", HUNK_NAME_SIZE));
}

TEST_F(HunkTest, FreeToLowMarkZeroesAndReusesTheSpace)
{
    int32_t mark = Hunk_LowMark();
    unsigned char *first = static_cast<unsigned char *>(Hunk_Alloc(64, "a"));
    memset(first, 0xAB, 64);
    Hunk_FreeToLowMark(mark);
    EXPECT_EQ(Hunk_LowMark(), mark);
    // Starts 16 bytes before the data, so 16 header bytes and 64 data bytes make the 80 that must
    // be cleared.
    EXPECT_TRUE(AllZero(first - 16, 80)) << "the released header and data are cleared";

    unsigned char *again = static_cast<unsigned char *>(Hunk_Alloc(64, "b"));
    EXPECT_EQ(again, first);
    EXPECT_TRUE(AllZero(again, 64));
}

TEST_F(HunkTest, LowFaults)
{
    EXPECT_SYS_ERROR(Hunk_Alloc(-1, "x"), "Hunk_Alloc: bad size: -1");
    const char *advice = "Not enough RAM allocated.  Try starting using \"-heapsize 16000\" on the "
                         "Velloran command line.";
    // With the 16-byte header this request is one byte more than the free space. The exact fit is
    // 16 below the free space, as the next test shows.
    EXPECT_SYS_ERROR(Hunk_Alloc(Hunk_FreeSpace() - 15, "x"), advice);
    // Rounding a size near the limit must not wrap into a small block.
    EXPECT_SYS_ERROR(Hunk_Alloc(INT32_MAX, "x"), advice);
    EXPECT_SYS_ERROR(Hunk_FreeToLowMark(-1), "Hunk_FreeToLowMark: bad mark -1");
    int32_t beyond = Hunk_LowMark() + 16;
    EXPECT_SYS_ERROR(Hunk_FreeToLowMark(beyond),
                     "Hunk_FreeToLowMark: bad mark " + std::to_string(beyond));
}

TEST_F(HunkTest, ExactFitLeavesNoFreeSpace)
{
    Hunk_Alloc(Hunk_FreeSpace() - 16, "all");
    EXPECT_EQ(Hunk_FreeSpace(), 0);
}

TEST_F(HunkTest, HighBlocksComeFromTheTop)
{
    uint8_t *top = Hunk_HighEnd();
    void *data = Hunk_HighAllocName(20, "high");
    EXPECT_EQ(Hunk_HighMark(), 48);
    // 20 + 16 = 36 rounds up to 48. The header sits at the bottom of that block, 48 below the old
    // top, and the data starts 16 above it.
    EXPECT_EQ(static_cast<uint8_t *>(data), top - 48 + 16);
    EXPECT_EQ(HeaderOf(data)->sentinel, HUNK_SENTINEL);
    EXPECT_EQ(HeaderOf(data)->size, 48);
    EXPECT_EQ(std::string(HeaderOf(data)->name), "high");
    EXPECT_TRUE(AllZero(data, 20));

    // Dirty the block first, so the zeroes found after the release must come from the release
    // itself.
    memset(data, 0xCD, 20);
    Hunk_FreeToHighMark(0);
    EXPECT_EQ(Hunk_HighEnd(), top);
    EXPECT_TRUE(AllZero(top - 48, 48));
}

TEST_F(HunkTest, HighShortageReturnsNullWithMessage)
{
    int32_t free_space = Hunk_FreeSpace();
    // Starts out non-null, so the null check proves that the call returned null.
    void *result = &free_space;
    std::string out = CaptureOutput([&] { result = Hunk_HighAllocName(free_space, "big"); });
    EXPECT_EQ(result, nullptr);
    // The message gives the full block size, header included, not the size requested.
    EXPECT_EQ(out, "Hunk_HighAlloc: failed on " + std::to_string(free_space + 16) + " bytes\n");
    EXPECT_EQ(Hunk_FreeSpace(), free_space);

    out = CaptureOutput([&] { result = Hunk_HighAllocName(INT32_MAX, "huge"); });
    EXPECT_EQ(result, nullptr);
    // INT32_MAX + 16 = 2147483663, rounded up to 2147483664. That is beyond int32_t, so the sum
    // has to be made in a wider type.
    EXPECT_EQ(out, "Hunk_HighAlloc: failed on 2147483664 bytes\n");

    EXPECT_NE(Hunk_HighAllocName(free_space - 16, "fits"), nullptr);
    EXPECT_EQ(Hunk_FreeSpace(), 0);
}

TEST_F(HunkTest, HighFaults)
{
    EXPECT_SYS_ERROR(Hunk_HighAllocName(-5, "x"), "Hunk_HighAllocName: bad size: -5");
    EXPECT_SYS_ERROR(Hunk_FreeToHighMark(-1), "Hunk_FreeToHighMark: bad mark -1");
    // An empty block raises the high mark to 16, which makes 32 a mark beyond what is in use.
    Hunk_HighAllocName(0, "x");
    EXPECT_SYS_ERROR(Hunk_FreeToHighMark(32), "Hunk_FreeToHighMark: bad mark 32");
}

TEST_F(HunkTest, TempBlockIsReleasedByTheNextHighOperation)
{
    // A temp block of 100 takes 116 rounded up to 128. A second temp replaces the first, so usage
    // stays at 128 instead of 256, and a plain high block of size 0 leaves just its own 16.
    struct {
        const char *operation;
        void (*run)(int32_t mark);
        int32_t high_after; // bytes used from the high end afterwards
    } cases[] = {
        {"another temp", [](int32_t) { Hunk_AllocTemp(100); }, 128},
        {"high alloc", [](int32_t) { Hunk_HighAllocName(0, "h"); }, 16},
        {"high mark", [](int32_t) { Hunk_HighMark(); }, 0},
        {"free to high mark", [](int32_t mark) { Hunk_FreeToHighMark(mark); }, 0},
    };
    for (const auto &c : cases) {
        Test_StartCore();
        // Must be read before the temp block exists, because asking for the high mark releases it.
        // Usage is measured through Hunk_FreeSpace below for the same reason.
        int32_t mark = Hunk_HighMark();
        int32_t free_space = Hunk_FreeSpace();
        void *temp = Hunk_AllocTemp(100);
        ASSERT_NE(temp, nullptr);
        EXPECT_EQ(std::string(HeaderOf(temp)->name), "temp");
        EXPECT_EQ(free_space - Hunk_FreeSpace(), 128) << c.operation;
        c.run(mark);
        EXPECT_EQ(free_space - Hunk_FreeSpace(), c.high_after) << c.operation;
    }
}

TEST_F(HunkTest, TempBlockThatDoesNotFitIsNull)
{
    void *temp = &temp;
    std::string out = CaptureOutput([&] { temp = Hunk_AllocTemp(Hunk_FreeSpace()); });
    EXPECT_EQ(temp, nullptr);
    EXPECT_NE(out.find("Hunk_HighAlloc: failed on"), std::string::npos);
    EXPECT_EQ(Hunk_HighMark(), 0);
}

// The zone's size follows "-zone"; each case restores the plain argument table.
class ZoneSizeTest : public ::testing::Test
{
  protected:
    // The arguments must be set before the core starts, since startup reads "-zone" from them. The
    // table is a member so that the pointer given to COM_InitArgs stays valid until TearDown
    // replaces it.
    void StartWith(std::initializer_list<const char *> args)
    {
        table.assign(args.begin(), args.end());
        COM_InitArgs(int(table.size()), table.data());
        Test_StartCore();
    }
    // Also needed after the fatal cases, which leave startup interrupted halfway.
    void TearDown() override
    {
        COM_InitArgs(0, nullptr);
        Test_StartCore();
    }
    std::vector<const char *> table;
};

TEST_F(ZoneSizeTest, KilobytesFromTheCommandLine)
{
    StartWith({"korvath-server"});
    int32_t default_mark = Hunk_LowMark();
    StartWith({"korvath-server", "-zone", "256"});
    // The zone is taken from the low end, so the two marks differ just by the zone sizes: 256 *
    // 1024 = 262144 against the default.
    EXPECT_EQ(Hunk_LowMark() - default_mark, 262144 - ZONE_DEFAULT_SIZE);
    // Most of the larger zone can be handed out at once.
    void *big = Z_Malloc(200 * 1024);
    EXPECT_NE(big, nullptr);
    Z_Free(big);
}

TEST_F(ZoneSizeTest, BadValuesAreFatal)
{
    EXPECT_SYS_ERROR(StartWith({"korvath-server", "-zone"}),
                     "Memory_Init: you must specify a size in KB after -zone");
    // The number is not checked at parsing: -1 KB becomes -1024 and is refused by Hunk_Alloc,
    // while 0 passes the hunk and is refused by Z_Init.
    EXPECT_SYS_ERROR(StartWith({"korvath-server", "-zone", "-1"}), "Hunk_Alloc: bad size: -1024");
    EXPECT_SYS_ERROR(StartWith({"korvath-server", "-zone", "0"}),
                     "Z_Init: a zone of 0 bytes is too small");
    // 4,000,000 KB does not fit an int: it must be refused, not wrapped.
    EXPECT_SYS_ERROR(StartWith({"korvath-server", "-zone", "4000000"}),
                     "Not enough RAM allocated.  Try starting using \"-heapsize 16000\" on the "
                     "Velloran command line.");
}

TEST(MemoryInitTest, TooSmallBlockAsksForMoreHeap)
{
    EXPECT_SYS_ERROR(Test_StartCore(64 * 1024),
                     "Not enough RAM allocated.  Try starting using \"-heapsize 16000\" on the "
                     "Velloran command line.");
}

TEST(MemoryInitTest, MisalignedBlockIsTrimmedToAlignedUnits)
{
    // Static because the hunk goes on using this memory after Memory_Init returns.
    alignas(16) static unsigned char block[256 * 1024];
    Cvar_Reset();
    Cmd_Reset();
    // Usable memory runs from offset 3 to 5 bytes before the end, so both ends are off a 16-byte
    // boundary and must be moved inward.
    Memory_Init(block + 3, int32_t(sizeof(block)) - 3 - 5);
    void *data = Hunk_Alloc(8, "x");
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Hunk_HighEnd()) % 16, 0u);
    EXPECT_LE(Hunk_HighEnd(), block + sizeof(block) - 5);
    // Moves the core back off the local block before other tests run.
    Test_StartCore();
}

} // namespace
