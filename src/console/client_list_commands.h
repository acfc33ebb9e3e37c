// The operator commands on the client slots as a whole: "kick" and "status".
#pragma once

void SV_Kick_f();
void SV_Status_f();
