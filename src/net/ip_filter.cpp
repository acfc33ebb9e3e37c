/*
 * Keeps a table of address filters in memory and decides from it whether the sender of the current
 * datagram is refused. Console commands turn dotted text into mask and compare octets, and the
 * packet test walks the entries in use. Those fill the array from index 0 up to the count; a
 * failed addition leaves its entry there, marked for reuse.
 */
#include "net/ip_filter.h"

#include <cstdio>
#include <cstring>

#include "common/event_log.h"
#include "common/file_system.h"
#include "console/command_table.h"
#include "console/server_variables.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "sys/print.h"

namespace
{

// A run of digits longer than this is taken by its first 127 digits; the
// number is only ever used modulo 256.
constexpr int FILTER_DIGITS = 128;

ip_filter_t filters[MAX_IP_FILTERS];
int filter_count;

bool IsFreed(const ip_filter_t &f)
{
    return f.compare[0] == 255 && f.compare[1] == 255 && f.compare[2] == 255 && f.compare[3] == 255;
}

// An entry with a nonzero compare octet under a zero mask octet matches nothing. A freed entry
// relies on this: parsing failed before its last mask octet was set, and 0 never equals 255.
bool Matches(const ip_filter_t &f, const uint8_t *ip)
{
    for (int i = 0; i < 4; i++)
        if ((ip[i] & f.mask[i]) != f.compare[i]) return false;
    return true;
}

} // namespace

void SV_InitFilterCommands()
{
    Cmd_AddCommand("addip", SV_AddIP_f);
    Cmd_AddCommand("removeip", SV_RemoveIP_f);
    Cmd_AddCommand("listip", SV_ListIP_f);
    Cmd_AddCommand("writeip", SV_WriteIP_f);
}

void SV_ClearFilters()
{
    memset(filters, 0, sizeof(filters));
    filter_count = 0;
}

int SV_FilterCount()
{
    return filter_count;
}
const ip_filter_t *SV_FilterEntry(int index)
{
    return &filters[index];
}

bool SV_StringToFilter(const char *text, ip_filter_t *filter)
{
    memset(filter, 0, sizeof(*filter));
    const char *s = text;
    for (int i = 0; i < 4; i++) {
        if (*s < '0' || *s > '9') {
            Con_Print("Bad filter address: %s\n", s);
            return false;
        }
        char digits[FILTER_DIGITS];
        int j = 0;
        while (*s >= '0' && *s <= '9') {
            if (j < FILTER_DIGITS - 1) digits[j++] = *s;
            s++;
        }
        digits[j] = 0;
        // The low 8 bits of the decimal number, digit by digit, so that a long run cannot overflow.
        unsigned value = 0;
        for (int k = 0; k < j; k++)
            value = (value * 10 + unsigned(digits[k] - '0')) & 255u;
        filter->compare[i] = uint8_t(value);
        if (value) filter->mask[i] = 255;
        if (!*s) break;
        s++;
    }
    return true;
}

void SV_AddIP_f()
{
    int i;
    for (i = 0; i < filter_count; i++)
        if (IsFreed(filters[i])) break;
    if (i == filter_count) {
        if (filter_count == MAX_IP_FILTERS) {
            Con_Print("IP filter list is full\n");
            return;
        }
        // Counted before parsing, so a bad address leaves a marked entry inside the list for a
        // later addition to take.
        filter_count++;
    }
    if (!SV_StringToFilter(Cmd_Argv(1), &filters[i])) {
        memset(filters[i].compare, 255, 4);
        return;
    }
    EventLog_FilterChange("addip", Cmd_Argv(1));
}

void SV_RemoveIP_f()
{
    ip_filter_t f;
    if (!SV_StringToFilter(Cmd_Argv(1), &f)) return;
    for (int i = 0; i < filter_count; i++) {
        // Mask and compare must both be equal: removal needs the octets of the addition, not just
        // an address the entry matches.
        if (memcmp(&filters[i], &f, sizeof(f)) != 0) continue;
        memmove(&filters[i], &filters[i + 1], sizeof(f) * size_t(filter_count - i - 1));
        filter_count--;
        Con_Print("Removed.\n");
        EventLog_FilterChange("removeip", Cmd_Argv(1));
        return;
    }
    Con_Print("Didn't find %s.\n", Cmd_Argv(1));
}

void SV_ListIP_f()
{
    Con_Print("Filter list:\n");
    for (int i = 0; i < filter_count; i++) {
        const uint8_t *b = filters[i].compare;
        Con_Print("%3i.%3i.%3i.%3i\n", b[0], b[1], b[2], b[3]);
    }
}

void SV_WriteIP_f()
{
    char name[MAX_OSPATH + 16]; // the game directory and "/listip.cfg" always fit
    snprintf(name, sizeof(name), "%s/listip.cfg", com_game_path);
    Con_Print("Writing %s.\n", name);
    FILE *file = fopen(name, "wb");
    if (!file) {
        Con_Print("Couldn't open %s\n", name);
        return;
    }
    for (int i = 0; i < filter_count; i++) {
        const uint8_t *b = filters[i].compare;
        fprintf(file, "addip %i.%i.%i.%i\n", b[0], b[1], b[2], b[3]);
    }
    fclose(file);
}

// The first match decides. With filterban 1 a match is refused and the rest pass; with 0 a match
// passes and the rest are refused, so an empty list then refuses everyone. The value is cut to an
// integer: 0.5 counts as 0.
bool SV_FilterPacket()
{
    for (int i = 0; i < filter_count; i++)
        if (Matches(filters[i], net_packet_from.ip)) return int(filterban.value) != 0;
    return int(filterban.value) == 0;
}

void SV_SendBan()
{
    // The length sent is the array size less one, which leaves out the terminating zero.
    static const char notice[] = "\xff\xff\xff\xffn\nbanned.\n";
    NET_SendPacket(int(sizeof(notice) - 1), notice, net_packet_from);
}
