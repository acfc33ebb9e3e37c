/*
 * Queues reliable data for a client in the order it was written. Data goes into the channel's
 * message until a reservation finds no room there; from then on it goes into the newest back
 * buffer, until draining has emptied them all. The stores are filled from index 0, the oldest, and
 * back_buffer is a view of the last one in use. Reserve or begin a message before writing its
 * parts, because only the reservation moves on to another buffer.
 */
#include "clients/back_buffers.h"

#include <cstring>

#include "common/wire.h"
#include "sys/print.h"

namespace
{

// Puts back_buffer over store index, holding size bytes, so that writing goes on at its end.
void PointBackBuffer(client_record_t *client, int index, int size)
{
    msgbuf_t *buffer = &client->back_buffer;
    buffer->data = client->back_buffer_stores[index];
    buffer->max_size = MAX_DATAGRAM;
    buffer->allow_overflow = 1;
    buffer->overflowed = 0;
    buffer->cursize = size;
    client->back_buffer_sizes[index] = size;
}

// Empties back_buffer and puts it over store index.
void OpenBackBuffer(client_record_t *client, int index)
{
    PointBackBuffer(client, index, 0);
}

// Keeps one byte spare: with max_size 100 and cursize 89, 10 bytes fit, but with cursize 90 they
// do not. SV_DrainBackBuffers applies the same strict limit.
bool HasRoom(const msgbuf_t *buffer, int size)
{
    return buffer->cursize <= buffer->max_size - size - 1;
}

// Where the next reliable write goes.
msgbuf_t *ReliableTarget(client_record_t *client)
{
    // The message is passed over while a back buffer is in use, even if it has room again, since
    // new data would otherwise overtake older data still waiting.
    return client->back_buffer_count ? &client->back_buffer : &client->channel.message;
}

void AfterWrite(client_record_t *client)
{
    if (client->back_buffer_count) SV_ReliableFinish(client);
}

} // namespace

void SV_ReliableReserve(client_record_t *client, int size)
{
    // A message that could never drain would hold up the stream for good:
    // the client is dropped as overflowed at once instead.
    if (size > MAX_RELIABLE_MESSAGE) {
        Con_Print("WARNING: reliable message of %d bytes for %s is too large\n", size,
                  client->name);
        client->channel.message.overflowed = 1;
    }
    if (!client->back_buffer_count) {
        if (HasRoom(&client->channel.message, size)) return;
        OpenBackBuffer(client, 0);
        client->back_buffer_count = 1;
    }
    if (HasRoom(&client->back_buffer, size)) return;

    if (client->back_buffer_count == MAX_BACK_BUFFERS) {
        Con_Print("WARNING: MAX_BACK_BUFFERS for %s\n", client->name);
        // With every store in use, the newest one gives up its contents to make space for the
        // coming writes. That data is lost, so the client is marked overflowed.
        client->back_buffer.cursize = 0;
        client->back_buffer_sizes[MAX_BACK_BUFFERS - 1] = 0;
        client->channel.message.overflowed = 1;
        return;
    }
    // Stores 0 to count - 1 are in use, so the count is also the index of the next free one. The
    // buffer before it keeps its recorded size and gets no further writes.
    OpenBackBuffer(client, client->back_buffer_count);
    client->back_buffer_count++;
}

// Follows the same choices as SV_ReliableReserve but changes nothing, so a caller can skip a
// message instead of overflowing the client.
bool SV_ReliableHasRoom(const client_record_t *client, int size)
{
    if (size > MAX_RELIABLE_MESSAGE) return false;
    // Without back buffers the message, or else a fresh first back buffer, takes it.
    if (!client->back_buffer_count) return true;
    return HasRoom(&client->back_buffer, size) || client->back_buffer_count < MAX_BACK_BUFFERS;
}

bool SV_ReliableHasRoomNow(const client_record_t *client, int size)
{
    return !client->back_buffer_count && HasRoom(&client->channel.message, size);
}

// The size must include the code byte, which is written after the reservation.
void SV_ReliableBegin(client_record_t *client, int code, int size)
{
    SV_ReliableReserve(client, size);
    SV_ReliableWriteByte(client, code);
}

// The write functions below call this themselves. Code that writes straight into back_buffer, as
// SV_WriteClientInfoToClient does, must call it afterwards, or draining would use an outdated
// size.
void SV_ReliableFinish(client_record_t *client)
{
    if (!client->back_buffer_count) return;
    client->back_buffer_sizes[client->back_buffer_count - 1] = client->back_buffer.cursize;
    if (client->back_buffer.overflowed) {
        Con_Print("WARNING: backbuf [%d] reliable overflow for %s\n", client->back_buffer_count,
                  client->name);
        client->channel.message.overflowed = 1;
    }
}

// Like the write functions after it, this reserves nothing: the bytes go wherever the last
// reservation left the stream.
void SV_ReliableWriteChar(client_record_t *client, int c)
{
    MSG_WriteChar(ReliableTarget(client), c);
    AfterWrite(client);
}

void SV_ReliableWriteByte(client_record_t *client, int c)
{
    MSG_WriteByte(ReliableTarget(client), c);
    AfterWrite(client);
}

void SV_ReliableWriteShort(client_record_t *client, int c)
{
    MSG_WriteShort(ReliableTarget(client), c);
    AfterWrite(client);
}

void SV_ReliableWriteLong(client_record_t *client, int c)
{
    MSG_WriteLong(ReliableTarget(client), c);
    AfterWrite(client);
}

void SV_ReliableWriteFloat(client_record_t *client, float f)
{
    MSG_WriteFloat(ReliableTarget(client), f);
    AfterWrite(client);
}

void SV_ReliableWriteCoord(client_record_t *client, float f)
{
    MSG_WriteCoord(ReliableTarget(client), f);
    AfterWrite(client);
}

void SV_ReliableWriteAngle(client_record_t *client, float f)
{
    MSG_WriteAngle(ReliableTarget(client), f);
    AfterWrite(client);
}

void SV_ReliableWriteAngle16(client_record_t *client, float f)
{
    MSG_WriteAngle16(ReliableTarget(client), f);
    AfterWrite(client);
}

void SV_ReliableWriteString(client_record_t *client, const char *s)
{
    MSG_WriteString(ReliableTarget(client), s);
    AfterWrite(client);
}

void SV_ReliableWriteBytes(client_record_t *client, const void *data, int length)
{
    SZ_Write(ReliableTarget(client), data, length);
    AfterWrite(client);
}

void SV_DrainBackBuffers(client_record_t *client)
{
    int count = client->back_buffer_count;
    msgbuf_t *message = &client->channel.message;
    if (!count || message->cursize + client->back_buffer_sizes[0] >= message->max_size) return;

    Con_DevPrint("%s: backbuf %d bytes\n", client->name, client->back_buffer_sizes[0]);
    SZ_Write(message, client->back_buffer_stores[0], client->back_buffer_sizes[0]);

    // The remaining buffers move down one place so that the oldest is at index 0 again. With a
    // single buffer, count - 1 is 0 and nothing moves.
    memmove(client->back_buffer_stores[0], client->back_buffer_stores[1],
            size_t(count - 1) * sizeof(client->back_buffer_stores[0]));
    memmove(&client->back_buffer_sizes[0], &client->back_buffer_sizes[1],
            size_t(count - 1) * sizeof(client->back_buffer_sizes[0]));
    client->back_buffer_count = --count;

    // The newest data now lies one store lower, so back_buffer must follow it and keep its size
    // for later writes to append. At a count of 0 the view is left stale, as writes go to the
    // message again.
    if (count) PointBackBuffer(client, count - 1, client->back_buffer_sizes[count - 1]);
}
