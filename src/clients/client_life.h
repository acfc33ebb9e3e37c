// The client life cycle: admission of an accepted connect request, the
// client's settings from its userinfo, disconnection, time-outs, the ping
// average and the description of a client sent to all others.
#pragma once

#include "clients/client_record.h"
#include "common/msgbuf.h"
#include "net/net_address.h"

// Slot allocation and set-up for a connect request that passed the version,
// verification and password checks.
void SV_AdmitClient(const net_address_t &from, int kport, const char *userinfo, bool spectator);
// Tells the client, tells the game program, frees its files; the slot becomes
// a zombie. `why` goes into the event log: "drop" (the client's own leaving
// and the server's refusals of what it sent), "time-out", "kick", "overflow",
// or "hacked".
void SV_DisconnectClient(client_record_t *client, const char *why = "drop");
// Once per frame, before datagrams are read.
void SV_DropTimedOutClients();
// Seconds until SV_DropTimedOutClients may next drop or free a slot (a silent
// client's time-out, a zombie's end), a little early for the float rounding of
// its test; HUGE_VAL with every slot free.
double SV_TimeOutDueIn();
// True while some slot has work that a frame does without a datagram from its
// client: a send or a drop asked for, a description waiting for room in the
// level's reliable buffer, reliable messages in the back buffers (they move
// into the channel as room appears), an overflowed reliable message.
bool SV_ClientsHaveFrameWork();
// Name, rate and message level from the client's userinfo.
void SV_ReadUserinfo(client_record_t *client);
// A client's byte rate held to 500..10000 bytes a second.
int SV_ClampRate(int rate);
// Average acknowledgement time of the client's frames in milliseconds; 9999 for none.
int SV_ClientPing(const client_record_t *client);
// The full description of a client into a buffer.
void SV_WriteClientInfo(const client_record_t *client, msgbuf_t *buffer);
// The same into one receiving client's reliable stream.
void SV_WriteClientInfoToClient(const client_record_t *client, client_record_t *to);
// The room a description of the client takes at most.
int SV_ClientInfoSize(const client_record_t *client);
// Back to the start-up state: user ids count from 1 again (tests).
void SV_ResetClientLife();
