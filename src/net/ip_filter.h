// The address filter list: a ban list or, with "filterban" 0, an allow list,
// edited by console commands and saved as a script of the same commands.
#pragma once

#include <cstdint>

constexpr int MAX_IP_FILTERS = 1024;

struct ip_filter_t {
    uint8_t mask[4];    // 255 where the octet must match, 0 where any value does
    uint8_t compare[4]; // all 255: an entry freed by a failed "addip"
};

// Registers "addip", "removeip", "listip" and "writeip".
void SV_InitFilterCommands();
// Empties the list (tests).
void SV_ClearFilters();
int SV_FilterCount();
const ip_filter_t *SV_FilterEntry(int index);

bool SV_StringToFilter(const char *text, ip_filter_t *filter);
// True when the sender of the datagram in net_packet must be refused.
bool SV_FilterPacket();
// The ban notice to that sender.
void SV_SendBan();

void SV_AddIP_f();
void SV_RemoveIP_f();
void SV_ListIP_f();
void SV_WriteIP_f();
