// The server message catalogue as the client reads it: one reader per code,
// each reading exactly the payload the server writes and checking every
// number that indexes the client's tables.
#include "server_message_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/info.h"
#include "send/entity_snapshot.h"
#include "net/net_packet.h"
#include "send/message_codes.h"
#include "send/multicast.h"

namespace
{

using reader_t = bool (*)(cl_state_t *cl, cl_frame_t *frame);

// The sound word: channel in bits 0-2, entity number in bits 3-12.
constexpr int SOUND_CHANNEL_MASK = 7;
// Entity 5 on channel 2 is 5 * 8 + 2 = 42: 42 & 7 gives 2, and 42 >> 3 gives 5.
constexpr int SOUND_ENTITY_SHIFT = 3;
// Ten bits; the mask also removes the flag bits that lie above the entity number.
constexpr int SOUND_ENTITY_MASK = 1023;

// `size` counts the closing zero; longer text is cut to size - 1 characters.
void CopyText(char *out, size_t size, const char *text)
{
    std::snprintf(out, size, "%s", text);
}

// The player of the slot byte that starts a message; null when the byte is
// missing or out of range (the error is set for the latter).
cl_player_t *ReadPlayer(cl_state_t *cl)
{
    int slot = MSG_ReadByte();
    // Checked before the range, since after a failed read the value is no slot. ReadMessages then
    // reports the message as cut short.
    if (msg_bad_read) return nullptr;
    if (slot >= MAX_CLIENTS) {
        CL_Fail(cl, "player slot %i is out of range", slot);
        return nullptr;
    }
    return &cl->players[slot];
}

// Does not check for the end of the datagram; callers look at msg_bad_read before they keep the
// result, or leave that to ReadMessages.
void ReadCoords(vec3 &out)
{
    for (int k = 0; k < 3; k++)
        out[k] = MSG_ReadCoord();
}

bool ReadDisconnect(cl_state_t *cl, cl_frame_t *)
{
    // The flag also ends the loop in ReadMessages, so bytes after this message are not read.
    cl->disconnected = true;
    return true;
}

bool ReadStatIndex(cl_state_t *cl, int *index)
{
    *index = MSG_ReadByte();
    if (msg_bad_read) return false;
    // Only the upper bound needs a test, as a byte that was read is not negative.
    if (*index >= MAX_CL_STATS) return CL_Fail(cl, "statistic %i is out of range", *index);
    return true;
}

bool ReadStat(cl_state_t *cl, cl_frame_t *)
{
    int index;
    if (!ReadStatIndex(cl, &index)) return false;
    int value = MSG_ReadByte();
    // A cut value is not stored. Returning true is fine even then, because ReadMessages looks at
    // msg_bad_read before it looks at the result.
    if (!msg_bad_read) cl->stats[index] = value;
    return true;
}

bool ReadStatLong(cl_state_t *cl, cl_frame_t *)
{
    int index;
    if (!ReadStatIndex(cl, &index)) return false;
    int value = MSG_ReadLong();
    if (!msg_bad_read) cl->stats[index] = value;
    return true;
}

bool ReadSound(cl_state_t *cl, cl_frame_t *)
{
    cl_sound_t sound{};
    // Masked to 16 plain bits, because a short with its top bit set would come back negative.
    int word = MSG_ReadShort() & 0xffff;
    // Volume and attenuation are in the payload only when their bits are set, and in this order;
    // reading one that was not sent would shift everything after it.
    sound.volume = (word & SOUND_HAS_VOLUME) ? MSG_ReadByte() : DEFAULT_SOUND_VOLUME;
    // The byte counts in 64ths: 64 means 1.0 and 32 means 0.5.
    sound.attenuation =
        (word & SOUND_HAS_ATTENUATION) ? MSG_ReadByte() / 64.0f : DEFAULT_SOUND_ATTENUATION;
    sound.sound_index = MSG_ReadByte();
    ReadCoords(sound.origin);
    sound.channel = word & SOUND_CHANNEL_MASK;
    sound.entity = (word >> SOUND_ENTITY_SHIFT) & SOUND_ENTITY_MASK;
    if (!msg_bad_read) cl->sounds.push_back(sound);
    return true;
}

bool ReadPrint(cl_state_t *cl, cl_frame_t *)
{
    int level = MSG_ReadByte();
    const char *text = MSG_ReadString();
    if (!msg_bad_read) cl->printed.push_back({false, level, text});
    return true;
}

bool ReadCommandText(cl_state_t *cl, cl_frame_t *)
{
    const char *text = MSG_ReadString();
    // Appended, so texts from several messages join up in the order they came.
    if (!msg_bad_read) cl->stuffed_text += text;
    return true;
}

bool ReadSetViewAngles(cl_state_t *cl, cl_frame_t *)
{
    for (int k = 0; k < 3; k++)
        cl->view_angles[k] = MSG_ReadAngle();
    // SendMove in the play loop takes the angles over when it sees this flag and then clears it.
    cl->view_angles_forced = true;
    return true;
}

bool ReadConnectionData(cl_state_t *cl, cl_frame_t *)
{
    int protocol = MSG_ReadLong();
    if (msg_bad_read) return false;
    // Tested before the old level is cleared or the rest is read, since another protocol may lay
    // out the remaining fields differently.
    if (protocol != PROTOCOL_VERSION)
        return CL_Fail(cl, "the server speaks protocol %i, this client %i", protocol,
                       PROTOCOL_VERSION);
    // A new level (or the same one again): what the old one sent is void.
    CL_ClearLevel(cl);
    cl_server_data_t &data = cl->server;
    data.protocol = protocol;
    data.spawn_count = MSG_ReadLong();
    data.game_dir = MSG_ReadString();
    int player = MSG_ReadByte();
    // The low seven bits are the slot and the top bit marks a spectator: 131 is slot 3,
    // spectating.
    data.player_slot = player & 127;
    data.spectator = (player & 128) != 0;
    data.level_name = MSG_ReadString();
    for (float &value : data.move_vars)
        value = MSG_ReadFloat();
    if (msg_bad_read) return false;
    if (data.player_slot >= MAX_CLIENTS)
        return CL_Fail(cl, "player slot %i is out of range", data.player_slot);
    // Both flags are raised last, when every field has been read and the slot checked.
    data.received = true;
    data.answer_due = true;
    return true;
}

bool ReadLightStyle(cl_state_t *cl, cl_frame_t *)
{
    int style = MSG_ReadByte();
    const char *text = MSG_ReadString();
    if (msg_bad_read) return false;
    if (style >= MAX_LIGHTSTYLES) return CL_Fail(cl, "light style %i is out of range", style);
    cl->light_styles[style] = text;
    return true;
}

bool ReadFrags(cl_state_t *cl, cl_frame_t *)
{
    cl_player_t *player = ReadPlayer(cl);
    // Read even when the slot was bad; the pointer returned at the end then turns into false.
    int frags = MSG_ReadShort();
    if (player && !msg_bad_read) player->frags = frags;
    return player;
}

bool ReadDamage(cl_state_t *cl, cl_frame_t *)
{
    cl->damage.armour = MSG_ReadByte();
    cl->damage.health = MSG_ReadByte();
    ReadCoords(cl->damage.source);
    // The count rises with each message, so two hits with equal values can still be told apart.
    cl->damage_count++;
    return true;
}

bool ReadStaticEntity(cl_state_t *cl, cl_frame_t *)
{
    return CL_ParseStaticEntity(cl);
}

bool ReadBaseline(cl_state_t *cl, cl_frame_t *)
{
    return CL_ParseBaseline(cl);
}

bool ReadPause(cl_state_t *cl, cl_frame_t *)
{
    int paused = MSG_ReadByte();
    // Any value but zero means paused.
    if (!msg_bad_read) cl->paused = paused != 0;
    return true;
}

bool ReadCentrePrint(cl_state_t *cl, cl_frame_t *)
{
    const char *text = MSG_ReadString();
    // The `true` marks centred text, to which CL_ShowPrinted adds a line end if it has none.
    if (!msg_bad_read) cl->printed.push_back({true, 0, text});
    return true;
}

bool ReadStaticSound(cl_state_t *cl, cl_frame_t *)
{
    cl_static_sound_t sound{};
    ReadCoords(sound.origin);
    sound.sound_index = MSG_ReadByte();
    sound.volume = MSG_ReadByte();
    // Unlike in ReadSound, volume and attenuation are always sent, and the attenuation byte is not
    // divided by 64 here.
    sound.attenuation = MSG_ReadByte();
    if (!msg_bad_read) cl->static_sounds.push_back(sound);
    return true;
}

bool ReadMusicTrack(cl_state_t *cl, cl_frame_t *)
{
    cl->music_track = MSG_ReadByte();
    return true;
}

bool ReadPing(cl_state_t *cl, cl_frame_t *)
{
    cl_player_t *player = ReadPlayer(cl);
    int ping = MSG_ReadShort();
    if (player && !msg_bad_read) player->ping = ping;
    return player;
}

bool ReadEnterTime(cl_state_t *cl, cl_frame_t *)
{
    cl_player_t *player = ReadPlayer(cl);
    float seconds = MSG_ReadFloat();
    // The old time stays if the float was cut short.
    if (player && !msg_bad_read) player->enter_time = seconds;
    return player;
}

bool ReadUserInfo(cl_state_t *cl, cl_frame_t *)
{
    cl_player_t *player = ReadPlayer(cl);
    int userid = MSG_ReadLong();
    const char *info = MSG_ReadString();
    if (!player || msg_bad_read) return false;
    player->userid = userid;
    // Replaces the player's whole info string; ReadSetUserInfo changes a single key in it.
    CopyText(player->userinfo, sizeof(player->userinfo), info);
    return true;
}

bool ReadDownload(cl_state_t *cl, cl_frame_t *)
{
    int size = MSG_ReadShort();
    int percent = MSG_ReadByte();
    if (msg_bad_read) return false;
    cl_download_t &download = cl->download;
    // A size of -1 is the server's refusal and brings no data, though the percent byte is still
    // part of the message.
    if (size == -1) {
        download.refused = true;
        return true;
    }
    if (size < 0) return CL_Fail(cl, "download block of %i bytes", size);
    // The block must lie wholly inside the datagram: at byte 900 of 1000, a size of 200 would
    // reach 1100, so it is reported as cut short.
    if (msg_read_count + size > net_packet.cursize) {
        msg_bad_read = true;
        return false;
    }
    const uint8_t *block = net_packet.data + msg_read_count;
    download.data.insert(download.data.end(), block, block + size);
    // The block was copied straight from the packet, so the read position has to be moved by hand;
    // otherwise its bytes would be taken for message codes.
    msg_read_count += size;
    download.percent = percent;
    download.last_block_size = size;
    // WatchDownload compares this count to tell whether the download is still moving.
    download.blocks++;
    return true;
}

bool ReadPlayerInfo(cl_state_t *cl, cl_frame_t *frame)
{
    return CL_ParsePlayerInfo(cl, frame);
}

bool ReadNails(cl_state_t *cl, cl_frame_t *frame)
{
    return CL_ParseNails(cl, frame);
}

bool ReadChokeCount(cl_state_t *cl, cl_frame_t *)
{
    int count = MSG_ReadByte();
    // Added up over messages, not replaced.
    if (!msg_bad_read) cl->choke_count += count;
    return true;
}

// Model and sound lists: first index, names, an empty name, the index to
// continue from (0 when the list is complete).
bool ReadNameList(cl_state_t *cl, std::vector<std::string> *list, int32_t *next)
{
    // This is the index before the first name, as it is raised before each store: a 0 followed by
    // two names fills entries 1 and 2.
    int index = MSG_ReadByte();
    for (;;) {
        const char *name = MSG_ReadString();
        if (msg_bad_read) return false;
        if (!*name) break;
        index++;
        // Checked before the list grows, so the server cannot make it larger than MAX_MODELS. The
        // same limit holds for sounds.
        if (index >= MAX_MODELS) return CL_Fail(cl, "list entry %i is out of range", index);
        // Grows only when needed; a part sent again overwrites the same entries.
        if (list->size() <= size_t(index)) list->resize(size_t(index) + 1);
        (*list)[size_t(index)] = name;
    }
    // `next` changes only once the whole part has been read, so a cut message leaves the old
    // value.
    int continue_from = MSG_ReadByte();
    if (msg_bad_read) return false;
    *next = continue_from;
    return true;
}

bool ReadModelList(cl_state_t *cl, cl_frame_t *)
{
    return ReadNameList(cl, &cl->model_list, &cl->model_list_next);
}

bool ReadSoundList(cl_state_t *cl, cl_frame_t *)
{
    return ReadNameList(cl, &cl->sound_list, &cl->sound_list_next);
}

bool ReadEntityList(cl_state_t *cl, cl_frame_t *frame)
{
    // False reads a full list; ReadEntityDeltaList passes true for one built on an earlier frame.
    return CL_ParsePacketEntities(cl, frame, false);
}

bool ReadEntityDeltaList(cl_state_t *cl, cl_frame_t *frame)
{
    return CL_ParsePacketEntities(cl, frame, true);
}

bool ReadMaxSpeed(cl_state_t *cl, cl_frame_t *)
{
    float value = MSG_ReadFloat();
    if (!msg_bad_read) cl->max_speed = value;
    return true;
}

bool ReadEntityGravity(cl_state_t *cl, cl_frame_t *)
{
    float value = MSG_ReadFloat();
    if (!msg_bad_read) cl->entity_gravity = value;
    return true;
}

// Key and value of one info pair; both copied, as the readers share one buffer.
bool ReadInfoPair(std::string *key, std::string *value)
{
    *key = MSG_ReadString();
    *value = MSG_ReadString();
    // One check covers both strings, since msg_bad_read stays set once a read has failed.
    return !msg_bad_read;
}

bool ReadSetUserInfo(cl_state_t *cl, cl_frame_t *)
{
    cl_player_t *player = ReadPlayer(cl);
    std::string key, value;
    // The pair is read first, so a bad slot does not leave the strings unread.
    if (!ReadInfoPair(&key, &value) || !player) return false;
    Info_SetValue(player->userinfo, key.c_str(), value.c_str(), MAX_USERINFO_STRING);
    return true;
}

bool ReadServerInfo(cl_state_t *cl, cl_frame_t *)
{
    std::string key, value;
    if (!ReadInfoPair(&key, &value)) return false;
    Info_SetValue(cl->server_info, key.c_str(), value.c_str(), MAX_SERVERINFO_STRING);
    return true;
}

bool ReadPacketLoss(cl_state_t *cl, cl_frame_t *)
{
    cl_player_t *player = ReadPlayer(cl);
    int loss = MSG_ReadByte();
    if (player && !msg_bad_read) player->packet_loss = loss;
    return player;
}

bool ReadTeamStatus(cl_state_t *cl, cl_frame_t *)
{
    // Filled aside and copied over only when complete, so a cut message keeps the last good
    // status.
    cl_team_status_t status{};
    ReadCoords(status.origin);
    status.health = MSG_ReadShort();
    for (uint8_t &byte : status.status)
        byte = uint8_t(MSG_ReadByte());
    if (!msg_bad_read) cl->team_status = status;
    return true;
}

// The name serves error texts and CL_ServerMessageName; the reader must consume exactly the
// payload of its code, as nothing else marks where the next message starts.
struct message_reader_t {
    int code;
    const char *name;
    reader_t read;
};

// Order does not matter to the search, but a code should stand here once, since the first match
// wins. A new server message needs an entry, or the datagram that holds it is refused.
constexpr message_reader_t message_readers[] = {
    {server_disconnect, "disconnect", ReadDisconnect},
    {server_stat, "stat", ReadStat},
    {server_sound, "sound", ReadSound},
    {server_print, "print", ReadPrint},
    {server_command_text, "command text", ReadCommandText},
    {server_set_view_angles, "set view angles", ReadSetViewAngles},
    {server_connection_data, "connection data", ReadConnectionData},
    {server_light_style, "light style", ReadLightStyle},
    {server_frags, "frags", ReadFrags},
    {server_damage, "damage", ReadDamage},
    {server_static_entity, "static entity", ReadStaticEntity},
    {server_baseline, "baseline", ReadBaseline},
    {server_pause, "pause", ReadPause},
    {server_center_print, "centre print", ReadCentrePrint},
    {server_static_sound, "static sound", ReadStaticSound},
    {server_music_track, "music track", ReadMusicTrack},
    {server_ping, "ping", ReadPing},
    {server_enter_time, "enter time", ReadEnterTime},
    {server_stat_long, "long stat", ReadStatLong},
    {server_user_info, "user info", ReadUserInfo},
    {server_download, "download", ReadDownload},
    {server_player_info, "player info", ReadPlayerInfo},
    {server_nails, "nails", ReadNails},
    {server_choke_count, "choke count", ReadChokeCount},
    {server_model_list, "model list", ReadModelList},
    {server_sound_list, "sound list", ReadSoundList},
    {server_entity_list, "entity list", ReadEntityList},
    {server_entity_delta_list, "entity delta list", ReadEntityDeltaList},
    {server_max_speed, "max speed", ReadMaxSpeed},
    {server_entity_gravity, "entity gravity", ReadEntityGravity},
    {server_set_user_info, "set user info", ReadSetUserInfo},
    {server_server_info, "server info", ReadServerInfo},
    {server_packet_loss, "packet loss", ReadPacketLoss},
    {server_team_status, "team status", ReadTeamStatus},
};

const message_reader_t *FindReader(int code)
{
    for (const message_reader_t &reader : message_readers)
        if (reader.code == code) return &reader;
    return nullptr;
}

// A fresh frame for the datagram: no players, no entity list yet. It is read
// aside, since a delta may start from the frame kept in the slot it will take.
cl_frame_t *BeginFrame(cl_state_t *cl, int32_t sequence)
{
    cl_frame_t *frame = &cl->incoming;
    frame->sequence = sequence;
    frame->valid = false;
    frame->nail_count = 0;
    frame->entities.num_entities = 0;
    // Only `present` is reset; the other fields may still hold values of an earlier datagram, so
    // test it before using them.
    for (cl_player_state_t &player : frame->players)
        player.present = false;
    return frame;
}

bool StoreFrame(cl_state_t *cl, bool read)
{
    // A failed frame is stored too, marked invalid, so that its slot does not go on offering the
    // older frame. The slot is the sequence's low bits: with a mask of 63, sequence 70 goes to
    // slot 6.
    if (!read) cl->incoming.valid = false;
    cl->frames[cl->incoming.sequence & UPDATE_MASK] = cl->incoming;
    return read;
}

bool ReadMessages(cl_state_t *cl, cl_frame_t *frame)
{
    while (msg_read_count < net_packet.cursize && !cl->disconnected) {
        int at = msg_read_count;
        int code = MSG_ReadByte();
        const message_reader_t *reader = FindReader(code);
        // Messages carry no length, so after an unknown code there is no way to find the next one
        // and reading must stop.
        if (!reader) return CL_Fail(cl, "unknown server message code %i at byte %i", code, at);
        bool read = reader->read(cl, frame);
        // Comes before the reader's own result, so a message cut short is reported as such
        // whatever the reader returned.
        if (msg_bad_read)
            return CL_Fail(cl, "the %s message (code %i) at byte %i is cut short", reader->name,
                           code, at);
        if (!read) {
            // Puts the place in front of the reader's text, as in "the frags message at byte 12:
            // player slot 200 is out of range".
            cl->error = std::string("the ") + reader->name + " message at byte " +
                        std::to_string(at) + ": " + cl->error;
            return false;
        }
    }
    return true;
}

} // namespace

// Always returns false, so that a reader can set the error and fail in one statement. Text beyond
// 255 characters is cut, and an earlier error is replaced.
bool CL_Fail(cl_state_t *cl, const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    cl->error = text;
    return false;
}

const char *CL_ServerMessageName(int code)
{
    const message_reader_t *reader = FindReader(code);
    return reader ? reader->name : "unknown";
}

bool CL_ParseServerMessage(cl_state_t *cl, int32_t sequence)
{
    // Cleared for each datagram, because callers tell a failed read from an ignored datagram by
    // whether the error is empty.
    cl->error.clear();
    cl_frame_t *frame = BeginFrame(cl, sequence);
    // ReadMessages runs first, as the argument; StoreFrame then files the frame either way and
    // passes the result on.
    return StoreFrame(cl, ReadMessages(cl, frame));
}
