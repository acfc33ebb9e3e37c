// One client slot: everything the server knows about a remote player or
// spectator, from its connection state to its channel and reliable queues.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/info.h"
#include "common/msgbuf.h"
#include "common/wire.h"
#include "net/channel.h"
#include "net/net_address.h"
#include "send/entity_snapshot.h"

struct edict_t;

enum client_state_t : int32_t {
    CLIENT_FREE = 0,      // slot available
    CLIENT_ZOMBIE = 1,    // disconnected; kept so the final disconnect can still reach it
    CLIENT_CONNECTED = 2, // connect accepted; signing on
    CLIENT_SPAWNED = 3,   // in the level
};

constexpr int MAX_BACK_BUFFERS = 4;
// The largest message a client's reliable stream takes and still drains: a
// reservation keeps one byte of the channel's message free, and a back buffer
// moves into the message only while their sum stays below its capacity.
constexpr int MAX_RELIABLE_MESSAGE = MAX_DATAGRAM - 1;
constexpr int UPDATE_BACKUP = 64; // frames kept per client, indexed by sequence modulo 64
constexpr int UPDATE_MASK = UPDATE_BACKUP - 1;
constexpr int MAX_CLIENT_NAME = 32;
constexpr int NUM_SPAWN_PARMS = 16;
constexpr int MAX_CL_STATS = 32;
constexpr int MAX_SAY_TIMES = 10;
constexpr int MAX_UPLOAD_NAME = 64;

// One frame sent to a client, with the entity list sent in it (the base of
// later deltas).
struct client_frame_t {
    double sent_time;
    float ping_time;           // -1 until acknowledged
    int32_t entities_sequence; // the incoming sequence whose packet wrote the entity list
    packet_entities_t entities;
};

struct alignas(64) client_record_t {
    // The words that every frame's passes over the slots read come first and
    // lie next to the channel's own first words: a pass then touches the
    // same few adjacent cache lines of each slot.
    int32_t state; // client_state_t
    int32_t spectator;
    int32_t send_info;
    int32_t drop_requested;
    int32_t send_message;
    int32_t back_buffer_count;
    int32_t old_frags;
    float max_speed;
    float ent_gravity;
    edict_t *edict;
    double connection_started;
    double local_time;
    move_command_t last_move; // these two are read for every player of every packet
    net_channel_t channel;
    float last_name_time;
    int32_t name_change_count;
    int32_t loss_percent;
    int32_t userid;
    char userinfo[MAX_USERINFO_STRING];
    int32_t old_buttons;
    char name[MAX_CLIENT_NAME];
    int32_t message_level;
    msgbuf_t datagram;
    uint8_t datagram_store[MAX_DATAGRAM];
    msgbuf_t back_buffer;
    int32_t back_buffer_sizes[MAX_BACK_BUFFERS];
    uint8_t back_buffer_stores[MAX_BACK_BUFFERS][MAX_DATAGRAM];
    float spawn_parms[NUM_SPAWN_PARMS];
    int32_t stats[MAX_CL_STATS];
    client_frame_t frames[UPDATE_BACKUP];
    FILE *download_file;
    int32_t download_size;
    int32_t download_count;
    int32_t spec_track;
    double say_times[MAX_SAY_TIMES];
    int32_t say_head;
    double locked_until;
    FILE *upload_file;
    char upload_name[MAX_UPLOAD_NAME];
    net_address_t snap_requester;
    int32_t snap_to_requester;
    int32_t choke_count;
    int32_t delta_sequence;
    // Seconds of movement the client may still run, the realtime of the last
    // refill, and whether the present overrun has been reported.
    double move_budget;
    double move_budget_time;
    int32_t move_budget_overrun;
    int32_t upload_count;        // bytes of the upload in progress received so far
    int32_t pause_pending;       // the pause state changed and waits for room on this stream
    uint32_t info_pending;       // slots (bit per slot) whose description waits for room here
    float info_tokens;           // userinfo keys this client may still announce at once
    double info_token_time;      // real time info_tokens was last topped up
    double signon_progress_time; // real time of the last sign-on step or answered download
};
