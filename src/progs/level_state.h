// The per-level record `sv`: rebuilt by every level spawn.
#pragma once

#include <cstdint>

#include "common/msgbuf.h"
#include "net/net_packet.h"

struct edict_t;
struct model_t;

// Entries of the level's model and sound lists (index 0 is empty; model 1 is the world).
constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;
constexpr int MAX_LIGHTSTYLES = 64;
constexpr int MAX_SIGNON_BUFFERS = 8;
constexpr int LEVEL_NAME_SIZE = 64;

// Level states: no level, loading, running.
enum level_state_code_t { ss_dead = 0, ss_loading = 1, ss_active = 2 };

// Zeroed at every spawn; everything it points to lives in level memory.
struct level_state_t {
    int state;
    int32_t paused; // nonzero while the game is paused
    double time;
    int check_client;                 // entity number of the current check client
    double check_time;                // level time at which it was chosen
    uint32_t player_model_crc;        // CRC-16 of "progs/player.mdl"
    uint32_t eyes_model_crc;          // CRC-16 of "progs/eyes.mdl"
    char name[LEVEL_NAME_SIZE];       // map name given to the spawn
    char model_name[LEVEL_NAME_SIZE]; // "maps/<name>.bsp"

    int num_edicts;              // entity slots in use from the start
    int max_edicts;              // records in the edict table (MAX_EDICTS once allocated)
    edict_t *edicts;             // the edict table, on the hunk
    model_t *world_model;        // the map's model record
    model_t *models[MAX_MODELS]; // loaded model records by precache index

    // Names by index; an empty (or null) entry ends each list.
    const char *model_precache[MAX_MODELS];
    const char *sound_precache[MAX_SOUNDS];
    const char *lightstyles[MAX_LIGHTSTYLES];

    // Visibility and audibility: vis_rows rows of vis_row_bytes each, bit j
    // of row i set when leaf j + 1 is visible (audible) from leaf i. Leafs 0
    // to vis_leaf_count each have a row.
    int vis_row_bytes;
    int vis_rows;
    uint8_t *pvs;
    uint8_t *phs;

    msgbuf_t datagram; // unreliable data for every client this frame; overflow allowed
    uint8_t datagram_store[MAX_DATAGRAM];
    msgbuf_t reliable_datagram; // reliable data for every client
    uint8_t reliable_datagram_store[MAX_DATAGRAM];
    msgbuf_t multicast; // the message being prepared for SV_Multicast
    uint8_t multicast_store[MAX_DATAGRAM];

    msgbuf_t signon; // writes into the current sign-on buffer
    int num_signon_buffers;
    int signon_buffer_size[MAX_SIGNON_BUFFERS];
    uint8_t signon_buffers[MAX_SIGNON_BUFFERS][MAX_DATAGRAM];
};

extern level_state_t sv;
