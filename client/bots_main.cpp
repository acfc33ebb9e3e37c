// korvath-bots: many players in one process, to load a server and check
// what every one of them receives.
//
//   korvath-bots HOST[:PORT] --keyfile FILE --count N [--seconds S] [--seed X]
//                [--basedir DIR] [--reconnect-chance P] [--reconnect-window FROM TO] [--verbose]
//
// The level's map is looked up under --basedir (default "."); without a copy
// the bots fetch it from the server and keep it there, saying so.
//
// A bot reconnects by its own choice with chance P (default 0.1), once, at a
// time between FROM and TO seconds after the start (default 30% and 60% of S).
//
// Prints "all N bots in the game after S s" once they first are, and the
// run's summary at its end: after S seconds, or on SIGINT or SIGTERM. Exit
// status 0 only when every bot that should be in the game is; a bot the
// server dropped, or that could not sign on, is listed with its reason.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bot_runner.h"
#include "common/args.h"
#include "oob_client.h"

namespace
{

std::atomic<bool> stop_requested{false};

void RequestStop(int)
{
    stop_requested = true;
}

int Usage(FILE *to = stderr, int status = 2)
{
    std::fprintf(
        to,
        "usage: korvath-bots HOST[:PORT] --keyfile FILE --count N [--seconds S] [--seed X]\n"
        "                    [--basedir DIR] [--reconnect-chance P] [--reconnect-window FROM TO]\n"
        "                    [--verbose]\n"
        "The level's map is read from --basedir (default .); without a copy the bots fetch\n"
        "it from the server and keep it there. --help prints this text.\n");
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (COM_AskedForHelp(argc, argv)) return Usage(stdout, 0);
    bot_run_options_t options;
    std::string server_text, key_file;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--keyfile" && has_value) {
            key_file = argv[++i];
        } else if (arg == "--count" && has_value) {
            options.count = std::atoi(argv[++i]);
        } else if (arg == "--seconds" && has_value) {
            options.seconds = std::atof(argv[++i]);
        } else if (arg == "--seed" && has_value) {
            options.seed = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--basedir" && has_value) {
            options.base_dir = argv[++i];
        } else if (arg == "--reconnect-chance" && has_value) {
            options.reconnect_chance = std::atof(argv[++i]);
        } else if (arg == "--reconnect-window" && i + 2 < argc) {
            options.reconnect_from = std::atof(argv[++i]);
            options.reconnect_to = std::atof(argv[++i]);
        } else if (arg == "--verbose") {
            options.log = stderr;
        } else if (server_text.empty() && arg[0] != '-') {
            server_text = arg;
        } else {
            return Usage();
        }
    }
    if (server_text.empty() || key_file.empty() || options.count < 1 || options.count > 32 ||
        !(options.seconds > 0))
        return Usage();
    if (!KC_ParseServer(server_text, &options.server)) {
        std::fprintf(stderr, "korvath-bots: cannot resolve %s\n", server_text.c_str());
        return 1;
    }
    key_file_error_t error;
    switch (Key_ReadFile(key_file.c_str(), &options.keys, &error)) {
    case KEY_FILE_MISSING:
        std::fprintf(stderr, "korvath-bots: cannot open key file %s\n", key_file.c_str());
        return 1;
    case KEY_FILE_BAD:
        std::fprintf(stderr, "korvath-bots: key file %s, line %i: %s\n", key_file.c_str(),
                     error.line, error.message);
        return 1;
    case KEY_FILE_OK:
        break;
    }
    options.progress = stdout;
    options.stop = &stop_requested;
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    bot_summary_t summary;
    const bool all_in = BOT_Run(options, &summary);
    BOT_PrintSummary(summary, stdout);
    return all_in ? 0 : 1;
}
