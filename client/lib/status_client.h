// The "status" reply read by the client: the serverinfo and the player lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct kc_player_t {
    int userid = 0;
    int frags = 0;
    int minutes = 0;
    int ping = 0;
    std::string name;
    std::string skin;
    int top_colour = 0;
    int bottom_colour = 0;
};

struct kc_status_t {
    std::vector<std::pair<std::string, std::string>> serverinfo;
    std::vector<kc_player_t> players;
};

// The text of a status reply: the serverinfo line, then one line per player.
// Lines that are not player lines are skipped.
kc_status_t KC_ParseStatus(const std::string &text);
// The serverinfo pairs as "key" "value" lines, then the table of players.
std::string KC_FormatStatus(const kc_status_t &status);
// The same as one JSON object for monitoring, with a newline:
//   {"server": SERVER, "serverinfo": {KEY: VALUE, ...},
//    "players": [{"userid", "frags", "time" (minutes), "ping", "name", "skin",
//                 "top_colour", "bottom_colour"}, ...]}
// Bytes of names and values that are not UTF-8 become U+FFFD.
std::string KC_StatusJson(const kc_status_t &status, const std::string &server);
