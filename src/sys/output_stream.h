// Console text written without ever blocking the frame loop: standard output
// and the text log are output streams. What the reader cannot take now waits
// in the stream's own area and goes out on a later write or flush; a line for
// which the area has no room is lost and counted, and once everything waiting
// has gone out one line says how many were lost.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t OUTPUT_PENDING_SIZE = 64 * 1024;

struct output_stream_t {
    int fd = -1; // -1: closed; writes are dropped without counting
    size_t pending_length = 0;
    int64_t lost_lines = 0; // lines dropped since the last report
    int64_t lost_total = 0; // lines dropped since the stream was opened
    // Only whole lines are written (a log): the text after the last line end
    // waits for the rest of its line, or for a drain.
    bool whole_lines = false;
    char pending[OUTPUT_PENDING_SIZE];
};

// Standard output as a stream (descriptor 1, looked at anew on every write, so
// that what is on descriptor 1 may change under it).
extern output_stream_t sys_standard_output;

// Writes text (bytes as they are) without blocking.
void Sys_StreamWrite(output_stream_t *stream, const char *text, size_t length);
// Sends what waits, as far as the reader takes it now; then the report of lost
// lines when there were any and nothing waits any more.
void Sys_StreamFlush(output_stream_t *stream);
// Whether text waits for the reader.
bool Sys_StreamPending(const output_stream_t *stream);
// For the exit paths: flushes, waiting up to `seconds` in all for the reader.
void Sys_StreamDrain(output_stream_t *stream, double seconds);
// Forgets what waits and what was lost (the descriptor stays).
void Sys_StreamDiscard(output_stream_t *stream);

// Every stream known to this module (standard output and those registered)
// flushed without blocking, once a frame.
void Sys_FlushOutput();
// Whether any of them has text waiting: the frame loop then wakes soon to flush.
bool Sys_OutputPending();
// Adds a stream to those flushed every frame (at most 8; a stream is added once).
void Sys_RegisterStream(output_stream_t *stream);

// Back to the start-up state (tests): standard output with nothing waiting.
void Sys_ResetOutput();
