// Fixed-capacity byte buffers: datagrams, the command buffer, log buffers, client queues.
#pragma once

#include <cstdint>

struct msgbuf_t {
    int32_t allow_overflow; // an over-run empties the buffer and marks it instead of being fatal
    int32_t overflowed;     // set when an over-run emptied the buffer; cleared by SZ_Clear
    uint8_t *data;
    int32_t max_size;
    int32_t cursize;
};

void SZ_Init(msgbuf_t *buffer, uint8_t *data, int32_t size, bool allow_overflow);
void SZ_Clear(msgbuf_t *buffer);
void *SZ_GetSpace(msgbuf_t *buffer, int32_t length);
void SZ_Write(msgbuf_t *buffer, const void *data, int32_t length);
void SZ_AppendText(msgbuf_t *buffer, const char *text);
