// The per-frame send to clients: the level's broadcast buffers handed to every
// client in the level, then one datagram for each client that is due one and
// whose rate allows it.
#pragma once

#include "common/msgbuf.h"

struct client_record_t;

// Step 11 of every frame.
void SV_SendClientMessages();
// Every client that is not free is due a packet now (before a level change).
void SV_SendMessagesToAll();

// Client descriptions, frag, gravity and speed changes into the reliable
// streams; sv.reliable_datagram and sv.datagram handed to the clients and emptied.
void SV_UpdateToReliableMessages();
// Whether size more bytes of state that only its latest value matters (a
// client's description or userinfo) may go into the level's reliable buffer
// now: the buffer has room, and every client in the level takes the whole
// buffer straight into its channel's message (SV_ReliableHasRoomNow).
bool SV_LevelBroadcastHasRoom(int size);
// The client's whole description to every client in the level, each when its
// own stream has room (for state that could not go to all of them at once).
void SV_DeferClientInfo(const client_record_t *client);
// One spawned client's packet: personal data, players and entities, and the
// unreliable messages gathered for it.
void SV_SendClientDatagram(client_record_t *client);

// The choke count, damage and forced view angles of the client's entity.
void SV_WriteClientdataToMessage(client_record_t *client, msgbuf_t *msg);
// Sends reliably each statistic that differs from the value last sent.
void SV_UpdateClientStats(client_record_t *client);
