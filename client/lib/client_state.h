// What the client knows of the server, the level and the world, as the
// server's messages have told it. One record per connection; the reader of
// server messages fills it, the sign-on driver, the move sender and the
// summaries read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/client_record.h"
#include "common/info.h"
#include "common/wire.h"
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "send/entity_snapshot.h"

constexpr int CL_MOVE_VARS = 10;

// The level's data from the connection-data message.
struct cl_server_data_t {
    bool received;
    bool answer_due; // the sign-on driver has not answered it yet
    int32_t protocol;
    int32_t spawn_count;
    std::string game_dir;
    int32_t player_slot; // our slot, 0..31
    bool spectator;
    std::string level_name;
    float move_vars[CL_MOVE_VARS]; // gravity, stopspeed, maxspeed, spectatormaxspeed,
                                   // accelerate, airaccelerate, wateraccelerate,
                                   // friction, waterfriction, entity gravity
};

// One client slot as the server describes it to everybody.
struct cl_player_t {
    int32_t userid;
    char userinfo[MAX_USERINFO_STRING];
    int32_t frags;
    int32_t ping;
    int32_t packet_loss;
    float enter_time; // seconds connected when described
};

// A player as one frame shows it.
struct cl_player_state_t {
    bool present;
    int32_t bits; // PI_ bits as received
    vec3 origin;
    int32_t frame;
    int32_t msec;
    move_command_t command;
    vec3 velocity;
    int32_t model_index;
    int32_t skin;
    int32_t effects;
    int32_t weapon_frame;
};

struct cl_nail_t {
    vec3 origin;
    float pitch;
    float yaw;
};

// One received packet: the players and, when the packet held a list the
// client could decode, the entities it shows.
struct cl_frame_t {
    int32_t sequence; // incoming sequence number of the packet
    bool valid;       // the entity list is complete and usable as a delta base
    packet_entities_t entities;
    cl_player_state_t players[MAX_CLIENTS];
    int32_t nail_count;
    cl_nail_t nails[MAX_NAILS];
};

struct cl_sound_t {
    int32_t channel;
    int32_t entity;
    int32_t volume;
    float attenuation;
    int32_t sound_index;
    vec3 origin;
};

struct cl_static_sound_t {
    vec3 origin;
    int32_t sound_index;
    int32_t volume;      // as sent: volume x 255
    int32_t attenuation; // as sent: attenuation x 64
};

struct cl_damage_t {
    int32_t armour;
    int32_t health;
    vec3 source;
};

struct cl_team_status_t {
    vec3 origin;
    int32_t health;
    uint8_t status[3];
};

// A text the server printed, in the order it came.
struct cl_printed_t {
    bool centre;
    int32_t level; // print level; 0 for centre prints
    std::string text;
};

struct cl_download_t {
    bool refused;
    int32_t percent;
    int32_t blocks;
    int32_t last_block_size;
    std::vector<uint8_t> data; // every block so far, in order
};

struct cl_state_t {
    cl_server_data_t server;
    int32_t music_track;
    // Precache lists; index 0 stays empty as the server never sends it.
    std::vector<std::string> sound_list;
    std::vector<std::string> model_list;
    // The index a list answer named to continue from (0 when complete); -1
    // when no answer is waiting for the sign-on driver.
    int32_t sound_list_next;
    int32_t model_list_next;
    std::string light_styles[MAX_LIGHTSTYLES];
    char server_info[MAX_SERVERINFO_STRING];
    cl_player_t players[MAX_CLIENTS];
    int32_t stats[MAX_CL_STATS];
    entity_snapshot_t baselines[MAX_WIRE_ENTITIES];
    std::vector<entity_snapshot_t> static_entities;
    std::vector<cl_static_sound_t> static_sounds;
    std::vector<cl_sound_t> sounds; // heard since last drained
    bool paused;
    float max_speed;
    float entity_gravity;
    int32_t choke_count; // packets the server held back, summed
    cl_damage_t damage;
    int32_t damage_count;
    vec3 view_angles; // last angles the server forced
    bool view_angles_forced;
    cl_team_status_t team_status;
    std::vector<cl_printed_t> printed; // drained by whoever shows them
    std::string stuffed_text;          // command text not yet consumed
    cl_download_t download;
    bool disconnected; // the server said goodbye

    cl_frame_t frames[UPDATE_BACKUP];
    cl_frame_t incoming; // the frame being read, stored when its datagram ends
    // Sequence of the last packet whose entity list was complete; -1 for none,
    // which makes the client ask for a full list.
    int32_t valid_sequence;
    int32_t frames_received;

    std::string error; // why the last message could not be read
};

// Everything back to a fresh connection.
void CL_ClearState(cl_state_t *cl);
// What a new level invalidates: lists, baselines, statics, frames.
void CL_ClearLevel(cl_state_t *cl);
// The newest frame with a complete entity list, or null.
const cl_frame_t *CL_LatestFrame(const cl_state_t *cl);
// The player's name from a slot's userinfo ("" for an empty slot).
const char *CL_PlayerName(const cl_state_t *cl, int slot);
