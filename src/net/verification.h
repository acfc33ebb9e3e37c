// Client verification: the challenge exchange that proves a client holds the
// key material of verified clients, the accepted build checksums and the end
// check over each client datagram.
#pragma once

#include <cstdint>

#include "console/cvar.h"
#include "net/hex_text.h"
#include "net/key_material.h"

extern cvar_t vlr_reject;

// Registers "vlr_reject", starts the cipher library and reads the key file
// named by "-keyfile" (default keys.txt in the base directory).
void Verify_Init();
// Reads the key material from path. A missing file leaves the server unable
// to verify anyone (one line says so); a malformed one is a fatal error.
void Verify_LoadKeyFile(const char *path);
// Forgets the key material and the cipher (tests; start-up state).
void Verify_Reset();
bool Verify_HaveKeys();

// The verification refusal to the sender of the current request.
void Verify_Refuse();
// Answers a "getchallenge" with flag bit 0 set; block is the decoded client block.
void Verify_Challenge(const uint8_t *client_block);
// The verification step of a connect request; on refusal the reply has been sent.
bool Verify_CheckConnect(const char *response, uint32_t client_checksum);
// The end check of a client datagram.
uint32_t Verify_DatagramHash(const uint8_t *bytes, int count);

void Verify_BuildKeyA(uint8_t *buffer);
void Verify_BuildKeyB(uint8_t *buffer);
