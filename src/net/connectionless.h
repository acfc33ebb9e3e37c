// The datagram reader of every frame and the out-of-band requests: ping,
// status, the frag log, the verification challenge, the connect request and
// the remote console.
#pragma once

#include "net/net_address.h"
#include "send/message_codes.h" // PROTOCOL_VERSION

constexpr int CONNECT_USERINFO_SIZE = 1024; // the request's userinfo, at most 1022 characters

// The most datagrams one frame reads. A sender that keeps the socket full
// (a flood of requests) would otherwise hold the frame in the reader for as
// long as it sends, and no client would be answered; what is left waits in
// the socket for the next frame, which follows at once.
constexpr int SV_MAX_PACKETS_PER_FRAME = 128;

// Once per frame: reads the datagrams waiting in the socket, at most
// SV_MAX_PACKETS_PER_FRAME, and routes each.
void SV_ReadPackets();
// Routes the datagram now in net_packet: ban notice, out-of-band request or a
// client's channel.
void SV_HandlePacket();
// The out-of-band datagram now in net_packet, from net_packet_from.
void SV_ConnectionlessPacket();

// A connect request that passed every check, ready for admission.
struct connect_request_t {
    net_address_t from;
    int kport;
    char userinfo[CONNECT_USERINFO_SIZE];
    bool spectator;
};

// The checks of the tokenized "connect" request, up to admission: false when
// it was refused (the reply has been sent).
bool SV_CheckConnectRequest(connect_request_t *request);
void SV_ConnectRequest();
void SV_PingReply();
void SV_StatusReply();
void SV_LogReply();
void SV_RemoteCommand();
