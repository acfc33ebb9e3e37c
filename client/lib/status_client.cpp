/*
 * Turns the text of a status reply into a kc_status_t and renders that as a text table or as JSON.
 * Parsing takes the first line as info pairs and tries each later line as a player. Both renderers
 * only read the result.
 */
#include "status_client.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/info.h"

namespace
{

// Called by Info_ForEachPair with the pair vector as context; a null value is stored as an empty
// string.
void AddPair(const char *key, int key_length, const char *value, int value_length, void *context)
{
    auto *pairs = static_cast<std::vector<std::pair<std::string, std::string>> *>(context);
    pairs->emplace_back(std::string(key, size_t(key_length)),
                        value ? std::string(value, size_t(value_length)) : std::string());
}

// A quoted field of a player line; false when the line has no such field.
bool Quoted(std::istringstream &in, std::string *out)
{
    in >> std::ws;
    if (in.get() != '"') return false;
    // An empty "" succeeds because the closing quote is consumed; without one the text runs to the
    // line's end and the later reads fail.
    return bool(std::getline(in, *out, '"'));
}

bool ParsePlayer(const std::string &line, kc_player_t *p)
{
    std::istringstream in(line);
    // Fields are read left to right: 3 12 5 40 "Bob" "base" 4 11 gives userid 3, ping 40,
    // bottom_colour 11. A failure leaves p partly filled.
    return bool(in >> p->userid >> p->frags >> p->minutes >> p->ping) && Quoted(in, &p->name) &&
           Quoted(in, &p->skin) && bool(in >> p->top_colour >> p->bottom_colour);
}

} // namespace

kc_status_t KC_ParseStatus(const std::string &text)
{
    kc_status_t status;
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line)) Info_ForEachPair(line.c_str(), AddPair, &status.serverinfo);
    while (std::getline(in, line)) {
        // Fresh for each line, so a rejected line leaves nothing behind.
        kc_player_t player;
        if (ParsePlayer(line, &player)) status.players.push_back(player);
    }
    return status;
}

std::string KC_FormatStatus(const kc_status_t &status)
{
    std::string out;
    for (const auto &[key, value] : status.serverinfo)
        out += "\"" + key + "\" \"" + value + "\"\n";
    char row[160];
    snprintf(row, sizeof(row), "\n%-6s %-5s %-4s %-4s %-16s %-8s %s\n", "userid", "frags", "time",
             "ping", "name", "skin", "colours");
    out += row;
    for (const kc_player_t &p : status.players) {
        // Name and skin are cut at 31 bytes, so with 32-bit ints a line takes at most 136
        // characters and fits row.
        snprintf(row, sizeof(row), "%-6i %-5i %-4i %-4i %-16.31s %-8.31s %i %i\n", p.userid,
                 p.frags, p.minutes, p.ping, p.name.c_str(), p.skin.c_str(), p.top_colour,
                 p.bottom_colour);
        out += row;
    }
    if (status.players.empty()) out += "(no players)\n";
    return out;
}

std::string KC_StatusJson(const kc_status_t &status, const std::string &server)
{
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    // A repeated key keeps its first place but takes the last value.
    for (const auto &[key, value] : status.serverinfo)
        info[key] = value;
    nlohmann::ordered_json players = nlohmann::ordered_json::array();
    for (const kc_player_t &p : status.players)
        players.push_back({{"userid", p.userid},
                           {"frags", p.frags},
                           {"time", p.minutes},
                           {"ping", p.ping},
                           {"name", p.name},
                           {"skin", p.skin},
                           {"top_colour", p.top_colour},
                           {"bottom_colour", p.bottom_colour}});
    nlohmann::ordered_json out = {{"server", server}, {"serverinfo", info}, {"players", players}};
    // The default strict handler would throw on invalid UTF-8.
    return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
