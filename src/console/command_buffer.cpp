#include "console/command_buffer.h"

#include <cstdint>
#include <cstring>

#include "console/command_table.h"
#include "sys/print.h"

msgbuf_t command_buffer;

namespace
{

uint8_t command_buffer_store[COMMAND_BUFFER_SIZE];

// Length of the first line: up to the first newline, or the first ";" outside
// double quotes, or the end of the queued text.
int32_t FirstLineLength()
{
    const uint8_t *text = command_buffer.data;
    int quotes = 0;
    int32_t i = 0;
    for (; i < command_buffer.cursize; i++) {
        if (text[i] == '"') quotes++;
        if (text[i] == '\n') break;
        if (text[i] == ';' && !(quotes & 1)) break;
    }
    return i;
}

// Drops the first line and its terminating character from the front.
void RemoveFront(int32_t line_length)
{
    if (line_length >= command_buffer.cursize) {
        command_buffer.cursize = 0;
        return;
    }
    int32_t removed = line_length + 1;
    command_buffer.cursize -= removed;
    memmove(command_buffer.data, command_buffer.data + removed, size_t(command_buffer.cursize));
}

} // namespace

void Cbuf_Init()
{
    SZ_Init(&command_buffer, command_buffer_store, COMMAND_BUFFER_SIZE, false);
    command_wait = false;
}

void Cbuf_AddText(const char *text)
{
    size_t length = strlen(text);
    if (size_t(command_buffer.cursize) + length >= size_t(command_buffer.max_size)) {
        Con_Print("Cbuf_AddText: overflow\n");
        return;
    }
    SZ_Write(&command_buffer, text, int32_t(length));
}

// The inserted text and its newline go in front of the queued text. When the
// whole no longer fits in the store, the queued text is kept and the inserted
// text is dropped with the overflow message, so nothing already queued is lost.
void Cbuf_InsertText(const char *text)
{
    size_t length = strlen(text);
    size_t queued = size_t(command_buffer.cursize);
    if (length + 1 + queued > size_t(command_buffer.max_size)) {
        Con_Print("Cbuf_AddText: overflow\n");
        return;
    }
    memmove(command_buffer.data + length + 1, command_buffer.data, queued);
    memcpy(command_buffer.data, text, length);
    command_buffer.data[length] = '\n';
    command_buffer.cursize = int32_t(length + 1 + queued);
}

// A line over MAX_COMMAND_LINE - 1 characters is cut there; the whole line is
// still removed from the buffer.
void Cbuf_Execute()
{
    char line[MAX_COMMAND_LINE];
    while (command_buffer.cursize > 0) {
        int32_t length = FirstLineLength();
        int32_t kept = length < MAX_COMMAND_LINE - 1 ? length : MAX_COMMAND_LINE - 1;
        memcpy(line, command_buffer.data, size_t(kept));
        line[kept] = 0;
        RemoveFront(length);

        Cmd_ExecuteLine(line);

        if (command_wait) {
            command_wait = false;
            break;
        }
    }
}
