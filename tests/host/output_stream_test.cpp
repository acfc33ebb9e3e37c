// Console text written without blocking: a reader that stops taking it costs
// lines, counted and reported, never a wait.
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

#include "sys/output_stream.h"

namespace
{

class UnreadPipe : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe(ends), 0);
        stream->fd = ends[1];
    }
    void TearDown() override
    {
        close(ends[0]);
        close(ends[1]);
    }
    std::string ReadAll()
    {
        std::string text;
        int flags = fcntl(ends[0], F_GETFL);
        fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
        char piece[4096];
        ssize_t got;
        while ((got = read(ends[0], piece, sizeof(piece))) > 0)
            text.append(piece, size_t(got));
        return text;
    }
    int ends[2] = {-1, -1};
    std::unique_ptr<output_stream_t> stream = std::make_unique<output_stream_t>();
};

std::string Line(int i)
{
    std::string line = "bad connectionless packet number " + std::to_string(i) + " ";
    line.resize(99, '.');
    return line + "\n";
}

TEST_F(UnreadPipe, LinesThatFindNoRoomAreCountedAndReportedOnceTheReaderIsBack)
{
    // 3,000 lines of 100 bytes: far more than the pipe and the stream's area hold.
    for (int i = 0; i < 3000; i++) {
        std::string line = Line(i);
        Sys_StreamWrite(stream.get(), line.data(), line.size());
    }
    EXPECT_GT(stream->lost_lines, 0);
    EXPECT_TRUE(Sys_StreamPending(stream.get()));
    const int64_t lost = stream->lost_lines;

    std::string text;
    for (int round = 0; round < 100 && Sys_StreamPending(stream.get()); round++) {
        text += ReadAll();
        Sys_StreamFlush(stream.get());
    }
    text += ReadAll();
    EXPECT_FALSE(Sys_StreamPending(stream.get()));

    // Every line that arrived is whole and in order: the first ones, then the
    // report of how many were lost.
    const std::string report = "(" + std::to_string(lost) + " lines of console output were lost)\n";
    ASSERT_GE(text.size(), report.size());
    EXPECT_EQ(text.substr(text.size() - report.size()), report);
    std::string lines = text.substr(0, text.size() - report.size());
    ASSERT_EQ(lines.size() % 100, 0u);
    int kept = int(lines.size() / 100);
    EXPECT_EQ(kept + lost, 3000);
    for (int i = 0; i < kept; i++)
        ASSERT_EQ(lines.substr(size_t(i) * 100, 100), Line(i)) << "line " << i;
}

TEST_F(UnreadPipe, ALogWritesOnlyWholeLinesUntilItIsDrained)
{
    stream->whole_lines = true;
    Sys_StreamWrite(stream.get(), "complete\nunfin", 14);
    EXPECT_EQ(ReadAll(), "complete\n");
    EXPECT_FALSE(Sys_StreamPending(stream.get())); // the tail waits for its line end
    Sys_StreamWrite(stream.get(), "ished\n", 6);
    EXPECT_EQ(ReadAll(), "unfinished\n");
    Sys_StreamWrite(stream.get(), "last", 4);
    Sys_StreamDrain(stream.get(), 1.0);
    EXPECT_EQ(ReadAll(), "last");
}

TEST(OutputStream, AClosedOutputTakesNothingAndKeepsNothing)
{
    auto stream = std::make_unique<output_stream_t>();
    Sys_StreamWrite(stream.get(), "x\n", 2);
    EXPECT_FALSE(Sys_StreamPending(stream.get()));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    signal(SIGPIPE, SIG_IGN);
    close(ends[0]); // nobody will ever read: the text is dropped, not kept
    stream->fd = ends[1];
    Sys_StreamWrite(stream.get(), "y\n", 2);
    EXPECT_FALSE(Sys_StreamPending(stream.get()));
    close(ends[1]);
}

} // namespace
