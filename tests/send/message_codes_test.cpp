// The message codes in both directions are fixed by the protocol: a client
// reads these exact byte values.
#include <gtest/gtest.h>

#include "send/message_codes.h"

namespace
{

// The comparison is against literal numbers rather than other constants, so renumbering an
// enumerator fails here even when all server code still agrees with itself.
TEST(MessageCodes, ServerToClientValues)
{
    const struct {
        server_message_t code;
        int value;
    } table[] = {
        {server_disconnect, 2},
        {server_stat, 3},
        {server_sound, 6},
        {server_print, 8},
        {server_command_text, 9},
        {server_set_view_angles, 10},
        {server_connection_data, 11},
        {server_light_style, 12},
        {server_frags, 14},
        {server_damage, 19},
        {server_static_entity, 20},
        {server_baseline, 22},
        {server_pause, 24},
        {server_center_print, 26},
        {server_static_sound, 29},
        {server_music_track, 32},
        {server_ping, 36},
        {server_enter_time, 37},
        {server_stat_long, 38},
        {server_user_info, 40},
        {server_download, 41},
        {server_player_info, 42},
        {server_nails, 43},
        {server_choke_count, 44},
        {server_model_list, 45},
        {server_sound_list, 46},
        {server_entity_list, 47},
        {server_entity_delta_list, 48},
        {server_max_speed, 49},
        {server_entity_gravity, 50},
        {server_set_user_info, 51},
        {server_server_info, 52},
        {server_packet_loss, 53},
        {server_team_status, 54},
    };
    // The enumerator is cast to int so that a failure prints two plain numbers. EXPECT_EQ does not
    // stop the loop, so one run lists each code that moved.
    for (const auto &row : table)
        EXPECT_EQ(int(row.code), row.value);
}

// These are the codes the server reads, numbered separately from the ones it sends: 3 is
// client_move here and server_stat in the other table.
TEST(MessageCodes, ClientToServerValues)
{
    const struct {
        client_message_t code;
        int value;
    } table[] = {
        {client_nop, 1},      {client_move, 3},   {client_command, 4},    {client_delta, 5},
        {client_position, 6}, {client_upload, 7}, {client_check_mark, 8}, {client_check_values, 9},
    };
    for (const auto &row : table)
        EXPECT_EQ(int(row.code), row.value);
    // The protocol version is checked next to the codes, so changing it also has to be done
    // deliberately in this test.
    EXPECT_EQ(PROTOCOL_VERSION, 28);
}

} // namespace
