#include "sys/output_stream.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

output_stream_t sys_standard_output{STDOUT_FILENO, 0, 0, 0, false, {}};

namespace
{

constexpr int MAX_STREAMS = 8;
output_stream_t *registered[MAX_STREAMS];
int registered_count;

// A terminal takes at least this much once it reports room (it reports room
// only below its wake-up mark of 256 characters).
constexpr size_t TERMINAL_PIECE = 256;

// Writes from `data` what the descriptor takes without waiting; the count, 0
// when it takes nothing now, -1 when it cannot be written at all. A pipe or
// FIFO that reports room takes up to PIPE_BUF bytes at once; a socket is sent
// to without waiting; a regular file is written as it is. No flag of the open
// file is changed: it may be shared with the shell that started the server.
ssize_t WriteSome(int fd, const char *data, size_t length)
{
    struct stat kind;
    if (fstat(fd, &kind) != 0) return -1;
    ssize_t done;
    if (S_ISSOCK(kind.st_mode)) {
        done = send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (S_ISREG(kind.st_mode) || S_ISBLK(kind.st_mode)) {
        done = write(fd, data, length);
    } else {
        pollfd out = {fd, POLLOUT, 0};
        if (poll(&out, 1, 0) <= 0) return 0;
        if (out.revents & (POLLERR | POLLNVAL)) return -1;
        if (!(out.revents & POLLOUT)) return 0;
        size_t piece = S_ISCHR(kind.st_mode) ? TERMINAL_PIECE : PIPE_BUF;
        done = write(fd, data, length < piece ? length : piece);
    }
    if (done >= 0) return done;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

// Writes as much of the text as goes now; the count written, or -1 when the
// descriptor cannot be written at all (the text then counts as written: a
// closed output is not a reader that will come back).
ssize_t WriteNow(int fd, const char *data, size_t length)
{
    size_t written = 0;
    while (written < length) {
        ssize_t done = WriteSome(fd, data + written, length - written);
        if (done < 0) return -1;
        if (done == 0) break;
        written += size_t(done);
    }
    return ssize_t(written);
}

int64_t LinesIn(const char *text, size_t length)
{
    int64_t lines = 0;
    for (size_t i = 0; i < length; i++)
        if (text[i] == '\n') lines++;
    return lines ? lines : 1;
}

void KeepPending(output_stream_t *stream, const char *text, size_t length)
{
    if (stream->pending_length + length > sizeof(stream->pending)) {
        stream->lost_lines += LinesIn(text, length);
        stream->lost_total += LinesIn(text, length);
        return;
    }
    memcpy(stream->pending + stream->pending_length, text, length);
    stream->pending_length += length;
}

// How much of the text may be written now: all of it, or for a stream of whole
// lines what ends with its last line end (everything when `all`).
size_t Writable(const output_stream_t *stream, const char *text, size_t length, bool all)
{
    if (!stream->whole_lines || all) return length;
    while (length > 0 && text[length - 1] != '\n')
        length--;
    return length;
}

void SendPending(output_stream_t *stream, bool all = false)
{
    size_t wanted = Writable(stream, stream->pending, stream->pending_length, all);
    if (wanted == 0) return;
    ssize_t done = WriteNow(stream->fd, stream->pending, wanted);
    size_t sent = done < 0 ? wanted : size_t(done);
    memmove(stream->pending, stream->pending + sent, stream->pending_length - sent);
    stream->pending_length -= sent;
}

void ReportLostLines(output_stream_t *stream)
{
    char line[96];
    int length = snprintf(line, sizeof(line), "(%lld lines of console output were lost)\n",
                          static_cast<long long>(stream->lost_lines));
    stream->lost_lines = 0;
    Sys_StreamWrite(stream, line, size_t(length));
}

double MonotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

} // namespace

void Sys_StreamWrite(output_stream_t *stream, const char *text, size_t length)
{
    if (stream->fd < 0 || length == 0) return;
    // What waits goes first, so that the lines keep their order.
    if (stream->pending_length > 0) SendPending(stream);
    if (stream->pending_length == 0) {
        size_t wanted = Writable(stream, text, length, false);
        ssize_t done = wanted ? WriteNow(stream->fd, text, wanted) : 0;
        if (done < 0) done = ssize_t(wanted);
        text += done;
        length -= size_t(done);
        if (length == 0) return;
    }
    KeepPending(stream, text, length);
    // A log's unfinished line may have just been finished.
    if (stream->whole_lines) SendPending(stream);
}

void Sys_StreamFlush(output_stream_t *stream)
{
    if (stream->fd < 0) return;
    if (stream->pending_length > 0) SendPending(stream);
    if (stream->pending_length == 0 && stream->lost_lines > 0) ReportLostLines(stream);
}

bool Sys_StreamPending(const output_stream_t *stream)
{
    if (stream->fd < 0) return false;
    // A log's unfinished line waits for its end, not for the reader.
    size_t waiting = stream->pending_length;
    if (stream->whole_lines) waiting = Writable(stream, stream->pending, waiting, false);
    return waiting > 0 || stream->lost_lines > 0;
}

void Sys_StreamDrain(output_stream_t *stream, double seconds)
{
    double end = MonotonicSeconds() + seconds;
    for (;;) {
        if (stream->fd < 0) return;
        if (stream->pending_length > 0) SendPending(stream, true);
        if (stream->pending_length == 0 && stream->lost_lines > 0) ReportLostLines(stream);
        if (!Sys_StreamPending(stream) || MonotonicSeconds() >= end) return;
        pollfd out = {stream->fd, POLLOUT, 0};
        poll(&out, 1, 10);
    }
}

void Sys_StreamDiscard(output_stream_t *stream)
{
    stream->pending_length = 0;
    stream->lost_lines = 0;
    stream->lost_total = 0;
}

void Sys_FlushOutput()
{
    Sys_StreamFlush(&sys_standard_output);
    for (int i = 0; i < registered_count; i++)
        Sys_StreamFlush(registered[i]);
}

bool Sys_OutputPending()
{
    bool pending = Sys_StreamPending(&sys_standard_output);
    for (int i = 0; i < registered_count; i++)
        pending = pending || Sys_StreamPending(registered[i]);
    return pending;
}

void Sys_RegisterStream(output_stream_t *stream)
{
    for (int i = 0; i < registered_count; i++)
        if (registered[i] == stream) return;
    if (registered_count < MAX_STREAMS) registered[registered_count++] = stream;
}

void Sys_ResetOutput()
{
    sys_standard_output.fd = STDOUT_FILENO;
    Sys_StreamDiscard(&sys_standard_output);
}
