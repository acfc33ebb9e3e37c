// The reliable path to one client: writes go into the channel's message
// while it has room and into up to four back buffers behind it otherwise,
// which drain into the message one per frame.
#pragma once

#include <cstdint>

#include "clients/client_record.h"

// The next size bytes of one message will land in one piece.
void SV_ReliableReserve(client_record_t *client, int size);
void SV_ReliableBegin(client_record_t *client, int code, int size);
// Whether a message of size bytes would land without needing a fifth back
// buffer (SV_ReliableReserve would not mark the client overflowed).
bool SV_ReliableHasRoom(const client_record_t *client, int size);
// Whether a message of size bytes would go straight into the channel's
// message, with no back buffer in use: the room that state which only its
// latest value matters waits for, so that it never crowds out what must arrive.
bool SV_ReliableHasRoomNow(const client_record_t *client, int size);
// After a write into a back buffer: record its size and check for overflow.
void SV_ReliableFinish(client_record_t *client);

void SV_ReliableWriteChar(client_record_t *client, int c);
void SV_ReliableWriteByte(client_record_t *client, int c);
void SV_ReliableWriteShort(client_record_t *client, int c);
void SV_ReliableWriteLong(client_record_t *client, int c);
void SV_ReliableWriteFloat(client_record_t *client, float f);
void SV_ReliableWriteCoord(client_record_t *client, float f);
void SV_ReliableWriteAngle(client_record_t *client, float f);
void SV_ReliableWriteAngle16(client_record_t *client, float f);
void SV_ReliableWriteString(client_record_t *client, const char *s);
void SV_ReliableWriteBytes(client_record_t *client, const void *data, int length);

// One drain step, at the start of the client's turn in the per-frame send:
// the oldest back buffer moves into the channel's message when it fits.
void SV_DrainBackBuffers(client_record_t *client);
