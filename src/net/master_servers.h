// The master servers the server announces itself to: a heartbeat every five
// minutes and a farewell at shutdown.
#pragma once

#include "net/net_address.h"

constexpr int MAX_MASTERS = 8;
constexpr int MASTER_PORT = 27000;
constexpr double HEARTBEAT_SECONDS = 300.0;

// Registers "setmaster" and "heartbeat".
void SV_InitMasterCommands();
// Forgets every master (tests).
void SV_ClearMasters();
const net_address_t *SV_MasterEntry(int index);

void SV_SetMaster_f();
void SV_Heartbeat_f();
// Once per frame: the heartbeat when five minutes have passed.
void SV_MasterHeartbeat();
// Seconds of real time until that heartbeat is due.
double SV_HeartbeatDueIn();
// At shutdown: the farewell to every master.
void SV_MasterShutdown();
