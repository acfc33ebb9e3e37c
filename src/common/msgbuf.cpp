#include "common/msgbuf.h"

#include <cstring>

#include "sys/error.h"
#include "sys/print.h"

void SZ_Init(msgbuf_t *buffer, uint8_t *data, int32_t size, bool allow_overflow)
{
    buffer->allow_overflow = allow_overflow ? 1 : 0;
    buffer->overflowed = 0;
    buffer->data = data;
    buffer->max_size = size;
    buffer->cursize = 0;
}

void SZ_Clear(msgbuf_t *buffer)
{
    buffer->cursize = 0;
    buffer->overflowed = 0;
}

void *SZ_GetSpace(msgbuf_t *buffer, int32_t length)
{
    // Summed in 64 bits so that a huge length cannot wrap past the test.
    if (int64_t(buffer->cursize) + length > buffer->max_size) {
        if (!buffer->allow_overflow)
            Sys_Error("SZ_GetSpace: overflow without allowoverflow set (%d)", buffer->max_size);
        if (length > buffer->max_size) Sys_Error("SZ_GetSpace: %i is > full buffer size", length);
        Sys_Printf("SZ_GetSpace: overflow\n");
        SZ_Clear(buffer);
        buffer->overflowed = 1;
    }
    uint8_t *space = buffer->data + buffer->cursize;
    buffer->cursize += length;
    return space;
}

void SZ_Write(msgbuf_t *buffer, const void *data, int32_t length)
{
    std::memcpy(SZ_GetSpace(buffer, length), data, size_t(length));
}

void SZ_AppendText(msgbuf_t *buffer, const char *text)
{
    int32_t length = int32_t(std::strlen(text));
    if (buffer->cursize == 0 || buffer->data[buffer->cursize - 1] != 0) {
        SZ_Write(buffer, text, length + 1);
        return;
    }
    // The text's first byte replaces the terminating zero already there.
    uint8_t *space = static_cast<uint8_t *>(SZ_GetSpace(buffer, length));
    if (space == buffer->data) {
        // A permissive buffer over-ran and was emptied: the zero to overwrite is
        // gone, so the text needs its own (writing one byte before the storage
        // would corrupt memory).
        buffer->cursize = 0;
        space = static_cast<uint8_t *>(SZ_GetSpace(buffer, length + 1));
        std::memcpy(space, text, size_t(length) + 1);
        return;
    }
    std::memcpy(space - 1, text, size_t(length) + 1);
}
