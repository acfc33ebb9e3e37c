/*
 * Exercises a byte buffer of fixed capacity that callers append to. A write that does not fit is
 * fatal unless the buffer permits overflow, in which case the old contents are discarded and a
 * flag is set. Text is appended with its terminator, and the next text overwrites that terminator
 * so that the pieces join.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/msgbuf.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

// The buffer points into the vector's memory, so the vector must not be resized, and a copied
// TestBuffer would still point at the original's bytes.
struct TestBuffer {
    std::vector<uint8_t> storage;
    msgbuf_t buffer;
    TestBuffer(int size, bool allow_overflow) : storage(size_t(size))
    {
        SZ_Init(&buffer, storage.data(), size, allow_overflow);
    }
    // Uses the stored length, not a terminator, so that zero bytes show up in comparisons.
    std::string Contents() const
    {
        return std::string(reinterpret_cast<const char *>(buffer.data), size_t(buffer.cursize));
    }
};

TEST(MsgBuf, GetSpaceAppendsUpToExactCapacity)
{
    TestBuffer t(8, false);
    EXPECT_EQ(SZ_GetSpace(&t.buffer, 3), t.storage.data());
    EXPECT_EQ(SZ_GetSpace(&t.buffer, 5), t.storage.data() + 3);
    EXPECT_EQ(t.buffer.cursize, 8);
    EXPECT_EQ(t.buffer.overflowed, 0);
}

TEST(MsgBuf, OverrunWithoutPermissionIsFatalWithCapacity)
{
    TestBuffer t(8, false);
    SZ_Write(&t.buffer, "12345678", 8);
    EXPECT_SYS_ERROR(SZ_GetSpace(&t.buffer, 1),
                     "SZ_GetSpace: overflow without allowoverflow set (8)");
}

TEST(MsgBuf, RequestLargerThanCapacityIsFatalEvenWhenPermissive)
{
    TestBuffer t(8, true);
    // Discarding the old contents cannot help here: 9 bytes exceed the capacity of 8 even in an
    // empty buffer.
    EXPECT_SYS_ERROR(SZ_GetSpace(&t.buffer, 9), "SZ_GetSpace: 9 is > full buffer size");
}

TEST(MsgBuf, PermissiveOverrunKeepsOnlyNewDataAndMarksBuffer)
{
    TestBuffer t(8, true);
    SZ_Write(&t.buffer, "12345678", 8);
    std::string out = CaptureOutput([&] { SZ_Write(&t.buffer, "x", 1); });
    EXPECT_EQ(out, "SZ_GetSpace: overflow\n");
    EXPECT_EQ(t.Contents(), "x");
    EXPECT_EQ(t.buffer.overflowed, 1);

    // Clearing also resets the flag, so a caller must test it beforehand.
    SZ_Clear(&t.buffer);
    EXPECT_EQ(t.buffer.cursize, 0);
    EXPECT_EQ(t.buffer.overflowed, 0);
}

TEST(MsgBuf, AppendTextJoinsIntoOneString)
{
    TestBuffer t(16, false);
    SZ_AppendText(&t.buffer, "ab");
    SZ_AppendText(&t.buffer, "cd");
    // "ab" and "cd" take 3 bytes each with their zeros; the second starts on the first zero,
    // leaving 5.
    EXPECT_EQ(t.Contents(), std::string("abcd\0", 5));

    // After bytes that do not end in a zero the text gets its own terminator.
    TestBuffer raw(16, false);
    SZ_Write(&raw.buffer, "xy", 2);
    SZ_AppendText(&raw.buffer, "z");
    EXPECT_EQ(raw.Contents(), std::string("xyz\0", 4));
}

TEST(MsgBuf, AppendTextAfterPermissiveOverrunStaysInsideStorage)
{
    // The merge would overwrite the zero before the new text, but the over-run
    // emptied the buffer: the text must start at the first byte, terminated.
    TestBuffer t(8, true);
    // Uses 7 of 8 bytes. The next text needs 5 with its zero, which does not fit even with the old
    // zero overwritten.
    SZ_AppendText(&t.buffer, "abcdef");
    CaptureOutput([&] { SZ_AppendText(&t.buffer, "ghij"); });
    EXPECT_EQ(t.buffer.overflowed, 1);
    EXPECT_EQ(t.Contents(), std::string("ghij\0", 5));
}

} // namespace
