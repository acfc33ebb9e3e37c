// Many bots in one process: a non-blocking UDP socket each, one loop that
// waits on all of them with poll and sends every bot's moves at 77 per
// second. Each bot challenges, connects, signs on and plays, all in that one
// loop, so that the bots join side by side; the out-of-band steps are resent
// until answered, as over a network that loses datagrams. A few bots drop and
// reconnect on the way by their own choice. The figures of the run come back
// in a summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bot_brain.h"
#include "net/key_material.h"
#include "net/net_address.h"

struct bot_run_options_t {
    net_address_t server{};
    key_material_t keys{};
    int count = 4;
    double seconds = 10; // from the start of the run to the drop of every bot
    uint32_t seed = 1;
    std::string base_dir = "."; // where the bots find the level's map
    std::string name_prefix = "bot";
    double reconnect_chance = 0.1; // per bot and run: one drop and reconnect mid-game
    // When the planned drops fall, in seconds from the start; below 0 for the
    // middle part of the run (30% to 60% of `seconds`).
    double reconnect_from = -1;
    double reconnect_to = -1;
    double signon_timeout = 15;    // from the first "getchallenge" of an attempt to "begin"
    double silence_timeout = 5;    // once the server has answered on the channel
    double resend_interval = 0.75; // an unanswered "getchallenge" or "connect" goes again
    FILE *log = nullptr;           // a line per event when set
    FILE *progress = nullptr;      // "all N bots in the game after S s" the first time they are
    // For a watcher on another thread: bots in the level now, numbered lines
    // received so far, and a request to end the run before its time.
    std::atomic<int> *in_game = nullptr;
    std::atomic<int64_t> *numbered_received = nullptr;
    std::atomic<bool> *stop = nullptr;
};

// One connection of one bot, from its acceptance to its end, and the
// numbered lines it received.
struct bot_connection_t {
    int bot = 0;
    int number = 0;      // 1 for the bot's first connection
    int64_t lowest = -1; // -1: no numbered line came
    int64_t highest = -1;
    int64_t received = 0; // numbered lines, repeats included
    std::string end;      // "planned drop", "run end" or "lost: REASON"
};

// A move counts as answered when a datagram from the server acknowledges it
// or a later move; in time when that datagram came within this many seconds,
// late when it came later or not before 64 more moves had gone out.
constexpr double BOT_ANSWER_IN_TIME = 0.1;

struct bot_summary_t {
    int bots = 0;
    int signed_on = 0;      // sign-ons, reconnections included
    int in_game_at_end = 0; // bots in the level when the run ended
    int64_t commands_sent = 0;
    int64_t datagrams_received = 0;
    int64_t reliable_received = 0;
    int drops = 0; // ends of connections the bots did not choose
    std::map<std::string, int> drop_reasons;
    int reconnects = 0;           // planned drops followed by a new sign-on
    int64_t frags_seen = 0;       // rises of players' frag counts, the most any bot saw
    int64_t moves_in_game = 0;    // moves sent while in the game
    int64_t answered_in_time = 0; // of those, answered within BOT_ANSWER_IN_TIME
    int64_t answered_late = 0;
    double seconds_in_game = 0; // summed over the bots' connections
    double all_in_after = -1;   // seconds from the start until every bot was first in the game
    std::vector<bot_connection_t> connections;
    bot_numbered_t numbered;         // summed over the bots
    std::map<int, std::string> lost; // bot index -> why it is not in the game
};

// Runs the bots for options.seconds (or until *options.stop); false when any bot that should be in
// the game is not (its reason is in summary->lost).
bool BOT_Run(const bot_run_options_t &options, bot_summary_t *summary);

void BOT_PrintSummary(const bot_summary_t &summary, FILE *out);
