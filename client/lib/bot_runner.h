// Many bots in one process: a UDP socket each, one loop that waits on all of
// them with poll and sends every bot's moves at 77 per second. Each bot
// challenges, connects, signs on and plays; a few drop and reconnect on the
// way. The figures of the run come back in a summary.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "bot_brain.h"
#include "net/key_material.h"
#include "net/net_address.h"

struct bot_run_options_t {
    net_address_t server{};
    key_material_t keys{};
    int count = 4;
    double seconds = 10;         // from the start of the run to the drop of every bot
    uint32_t seed = 1;
    std::string base_dir = ".";  // where the bots find the level's map
    std::string name_prefix = "bot";
    double reconnect_chance = 0.1; // per bot and run: one drop and reconnect mid-game
    double signon_timeout = 10;
    double silence_timeout = 5;
    FILE *log = nullptr;           // a line per event when set
    // For a watcher on another thread: bots in the level now, numbered lines
    // received so far, and a request to end the run before its time.
    std::atomic<int> *in_game = nullptr;
    std::atomic<int64_t> *numbered_received = nullptr;
    std::atomic<bool> *stop = nullptr;
};

struct bot_summary_t {
    int bots = 0;
    int signed_on = 0;           // sign-ons, reconnections included
    int in_game_at_end = 0;      // bots in the level when the run ended
    int64_t commands_sent = 0;
    int64_t datagrams_received = 0;
    int64_t reliable_received = 0;
    int drops = 0;
    std::map<std::string, int> drop_reasons;
    int reconnects = 0;
    int64_t frags_seen = 0;      // rises of players' frag counts, the most any bot saw
    bot_numbered_t numbered;     // summed over the bots
    std::map<int, std::string> lost; // bot index -> why it is not in the game
};

// Runs the bots for options.seconds; false when any bot that should be in the
// game is not (its reason is in summary->lost).
bool BOT_Run(const bot_run_options_t &options, bot_summary_t *summary);

void BOT_PrintSummary(const bot_summary_t &summary, FILE *out);
