// The client's own text commands after sign-on: chat, downloads and screenshot
// uploads, ping figures, suicide, pause, spectator tracking, rate, message
// level and the client's settings. Each acts on the current client
// (sv_client, sv_player) while its output is redirected to that client.
#pragma once

#include "net/net_address.h"

void SV_Say_f();
void SV_SayTeam_f();
void SV_Download_f();
void SV_NextDownload_f();
void SV_Pings_f();
void SV_Kill_f();
void SV_Pause_f();
void SV_TrackPlayer_f();
void SV_Rate_f();
void SV_Msg_f();
void SV_SetInfo_f();
void SV_ServerInfo_f();
void SV_Snap_f();

// The payload of a client_upload message (16-bit size, byte percent, the
// data), read from net_packet.
void SV_ReceiveUpload();
// Closes the client's upload file when one is open (the name is left alone).
struct client_record_t;
void SV_CloseUpload(client_record_t *client);

// An out-of-band printed text to an address: 0xFF x 4, 'n', the text, a zero.
void SV_PrintToAddress(net_address_t address, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The chat flood protection, which pausing counts against too: true when the
// client may speak now, otherwise it has been told why.
bool SV_CheckFlood(client_record_t *client);

// Bytes of one download block.
constexpr int DOWNLOAD_BLOCK = 768;
