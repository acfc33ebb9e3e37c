/*
 * Carries out the operator commands aimed at players. Most find their target through
 * SV_SelectClient, which turns argument 1 into a slot and leaves it in sv_client and sv_player for
 * the rest of the handler. The cheat commands go through SV_SelectCheater first, then change the
 * player's edict fields in place. The snap commands only pass user ids on to SV_RequestSnap, and
 * console chat goes to every spawned client without selecting one.
 */
#include "console/player_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clients/current_client.h"
#include "clients/server_static.h"
#include "common/parse.h"
#include "console/command_table.h"
#include "console/operator_commands.h"
#include "console/snap_request.h"
#include "progs/edict.h"
#include "send/multicast.h"
#include "sys/print.h"
#include "world/physics.h"

namespace
{

constexpr int SAY_TEXT_SIZE = 1024;

// The cheat commands need "-cheats" and a player by user id.
bool SV_SelectCheater()
{
    // Tested before the lookup, so a refused cheat leaves sv_client and sv_player as they were.
    if (!cheats_allowed) {
        Con_Print("You must run the server with -cheats to enable this command.\n");
        return false;
    }
    return SV_SelectClient() != 0;
}

// Switches the player's movement type between `mode` and walking; true when now in `mode`.
bool SV_ToggleMoveType(int mode)
{
    float &move_type = ED_Float(sv_player, FIELD_MOVE_TYPE);
    // Any type other than `mode` turns into `mode`, and the earlier type is not remembered: a
    // flying player given "noclip" twice ends up walking, not flying.
    move_type = float(move_type == float(mode) ? MOVETYPE_WALK : mode);
    return move_type == float(mode);
}

} // namespace

client_record_t *SV_ClientByUserid(int userid)
{
    for (client_record_t &client : server_static.clients)
        if (client.state != CLIENT_FREE && client.userid == userid) return &client;
    return nullptr;
}

int SV_SelectClient()
{
    // A missing argument reads as an empty string, which atoi turns into 0, so the lookup then
    // runs for user id 0.
    int userid = std::atoi(Cmd_Argv(1));
    client_record_t *client = SV_ClientByUserid(userid);
    if (!client) {
        Con_Print("Userid %i is not on the server\n", userid);
        return 0;
    }
    // Both are set together, so that the handlers message the same player whose edict they change.
    sv_client = client;
    sv_player = client->edict;
    return 1;
}

void SV_ConSay_f()
{
    if (Cmd_Argc() < 2) return;
    int length;
    const char *args = COM_ChatText(Cmd_Args(), &length);
    char text[SAY_TEXT_SIZE];
    // The precision limits the copy to the length COM_ChatText reported; the whole line, prefix
    // included, is cut to 1023 characters.
    std::snprintf(text, sizeof(text), "console: %.*s", length, args);
    for (client_record_t &client : server_static.clients)
        if (client.state == CLIENT_SPAWNED) SV_ClientPrint(&client, PRINT_CHAT, "%s\n", text);
}

void SV_User_f()
{
    if (Cmd_Argc() != 2) {
        Con_Print("Usage: info <userid>\n");
        return;
    }
    if (SV_SelectClient()) Info_Print(sv_client->userinfo);
}

void SV_Snap_Operator_f()
{
    if (Cmd_Argc() != 2) {
        Con_Print("Usage:  snap <userid>\n");
        return;
    }
    SV_RequestSnap(std::atoi(Cmd_Argv(1)));
}

void SV_SnapAll_f()
{
    for (client_record_t &client : server_static.clients) {
        if (client.spectator) continue;
        if (client.state == CLIENT_CONNECTED || client.state == CLIENT_SPAWNED)
            SV_RequestSnap(client.userid);
    }
}

void SV_God_f()
{
    if (!SV_SelectCheater()) return;
    float &flags = ED_Float(sv_player, FIELD_FLAGS);
    // The flags are stored as a float, so they pass through int for the XOR, which flips the
    // godmode bit and keeps the others.
    int bits = int(flags) ^ FLAG_GODMODE;
    flags = float(bits);
    SV_ClientPrint(sv_client, PRINT_HIGH, (bits & FLAG_GODMODE) ? "godmode ON\n" : "godmode OFF\n");
}

void SV_Noclip_f()
{
    if (!SV_SelectCheater()) return;
    bool on = SV_ToggleMoveType(MOVETYPE_NOCLIP);
    SV_ClientPrint(sv_client, PRINT_HIGH, on ? "noclip ON\n" : "noclip OFF\n");
}

void SV_Fly_f()
{
    if (!SV_SelectCheater()) return;
    bool on = SV_ToggleMoveType(MOVETYPE_FLY);
    SV_ClientPrint(sv_client, PRINT_HIGH, on ? "fly mode ON\n" : "fly mode OFF\n");
}

void SV_Give_f()
{
    if (!SV_SelectCheater()) return;
    // Argument 1 is the user id, so the item is argument 2 and the amount argument 3. Without an
    // item the character is 0, which matches no case, and nothing changes.
    char what = Cmd_Argv(2)[0];
    float amount = float(std::atoi(Cmd_Argv(3)));
    if (what >= '2' && what <= '9') {
        float &items = ED_Float(sv_player, FIELD_ITEMS);
        // The digit picks the bit: '2' gives 1, '5' gives 1 << 3 = 8, '9' gives 128. The OR keeps
        // what the player already has, and the amount is not used.
        items = float(int(items) | (1 << (what - '2')));
        return;
    }
    int field;
    switch (what) {
    case 's':
        // The four ammo fields follow one another from FIELD_AMMO_1, in the order s, n, r, c.
        field = FIELD_AMMO_1;
        break;
    case 'n':
        field = FIELD_AMMO_1 + 1;
        break;
    case 'r':
        field = FIELD_AMMO_1 + 2;
        break;
    case 'c':
        field = FIELD_AMMO_1 + 3;
        break;
    case 'h':
        field = FIELD_HEALTH;
        break;
    default:
        return;
    }
    // Replaces the value rather than adding to it: "give 3 h 100" leaves a player who had 50
    // health with 100.
    ED_Float(sv_player, field) = amount;
}
