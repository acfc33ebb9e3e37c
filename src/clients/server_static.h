// The persistent server record: lives from start-up to exit, across levels.
#pragma once

#include <cstdint>

#include "clients/client_record.h"
#include "common/info.h"
#include "common/msgbuf.h"
#include "net/challenges.h"

constexpr int MAX_CLIENTS = 32;
constexpr int FRAG_LOG_BUFFER_SIZE = 1450;
constexpr int MAX_CHALLENGES = 1024;

struct server_stats_t {
    double active; // seconds inside frames in the current period
    double idle;   // seconds between frames
    int32_t frame_count;
    int32_t packets; // datagrams read
    double latched_active;
    double latched_idle;
    int32_t latched_packets;
};

struct server_static_t {
    int32_t spawn_count;
    client_record_t clients[MAX_CLIENTS];
    int32_t server_flags;
    double last_heartbeat;
    int32_t heartbeat_sequence;
    server_stats_t stats;
    char info[MAX_SERVERINFO_STRING];
    int32_t log_sequence;
    double log_time;
    msgbuf_t log[2];
    uint8_t log_buffers[2][FRAG_LOG_BUFFER_SIZE];
    challenge_record_t challenges[MAX_CHALLENGES];
};

extern server_static_t server_static;
