// The operator commands that act on players: selection by user id, console
// chat, a client's userinfo, remote screenshots and the cheat commands.
#pragma once

struct client_record_t;

// The first slot that is not free with the user id, or null.
client_record_t *SV_ClientByUserid(int userid);

// Makes the client whose user id is argument 1 the current client (sv_client,
// sv_player); 0 after printing "Userid %i is not on the server" when none has it.
int SV_SelectClient();

void SV_ConSay_f();
void SV_User_f();
void SV_Snap_Operator_f();
void SV_SnapAll_f();
void SV_God_f();
void SV_Noclip_f();
void SV_Fly_f();
void SV_Give_f();
