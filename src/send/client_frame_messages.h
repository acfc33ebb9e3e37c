// The per-frame send to clients.
#pragma once

// Step 11 of every frame. What runs now: the level's broadcast buffers are
// handed to every client in the level and emptied, and each client's back
// buffers drain one step. The client datagrams (statistics, entities) join
// this step with the entity encoding.
void SV_SendClientMessages();

// Hands sv.reliable_datagram and sv.datagram to the clients and empties them.
void SV_UpdateToReliableMessages();
