// korvath-client: the project's own client on the command line.
//
//   korvath-client ping HOST[:PORT]
//   korvath-client status HOST[:PORT] [--json]
//   korvath-client list MASTER[:PORT] [--json]
//   korvath-client rcon HOST[:PORT] PASSWORD COMMAND...
//   korvath-client challenge HOST[:PORT] --keyfile FILE
//   korvath-client connect HOST[:PORT] --keyfile FILE [--name N] [--seconds S]
//                  [--script FILE] [--watch] [--basedir DIR] [--no-download]
//
// Every command waits at most --timeout SECONDS (default 3) for the server;
// the exit status is 1 when nothing answered in time or the server refused.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "challenge_client.h"
#include "common/args.h"
#include "connect_client.h"
#include "move_script.h"
#include "oob_client.h"
#include "server_browser.h"
#include "status_client.h"

namespace
{

// Status requests of "list" awaiting their replies at once.
constexpr int LIST_IN_FLIGHT = 32;

// After the first piece of a long printed reply, further pieces follow at once.
constexpr double REPLY_PIECE_WAIT = 0.3;

struct options_t {
    std::string command;
    std::string server_text;
    net_address_t server{};
    std::vector<std::string> words; // what follows the server
    std::string key_file;
    double timeout = 3.0;
    std::string script_file;
    bool json = false;
    cl_connect_options_t connect;
};

// The server's answer to a remote command with a wrong password (or when it
// has none set); a command's own output never has this form (echo ends its
// words with a blank).
constexpr const char *RCON_REFUSED = "Bad rcon_password.\n";

int Usage(FILE *to = stderr, int status = 2)
{
    fprintf(to,
            "usage: korvath-client ping HOST[:PORT]\n"
            "       korvath-client status HOST[:PORT] [--json]\n"
            "       korvath-client list MASTER[:PORT] [--json]\n"
            "       korvath-client rcon HOST[:PORT] PASSWORD COMMAND...\n"
            "       korvath-client challenge HOST[:PORT] --keyfile FILE\n"
            "       korvath-client connect HOST[:PORT] --keyfile FILE [--name N] [--seconds S]\n"
            "                      [--script FILE] [--watch] [--basedir DIR] [--no-download]\n"
            "options: --timeout SECONDS (default 3); --help prints this text\n");
    return status;
}

// Returns 1, the exit status of the command that gave up.
int NoAnswer(const options_t &o)
{
    printf("No answer from %s within %g seconds.\n", o.server_text.c_str(), o.timeout);
    return 1;
}

// A word as the server's tokenizer reads it back: quoted when it holds blanks.
std::string Word(const std::string &word)
{
    // An empty word is quoted too, because without the quotes it would vanish between two blanks
    // and the words after it would move up by one.
    if (!word.empty() && word.find_first_of(" \t") == std::string::npos) return word;
    return "\"" + word + "\"";
}

int Ping(const options_t &o)
{
    auto start = std::chrono::steady_clock::now();
    std::string reply;
    if (!KC_Request(o.server, "ping", o.timeout, &reply)) return NoAnswer(o);
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (reply != "l") {
        printf("%s answered the ping with something else.\n", o.server_text.c_str());
        return 1;
    }
    printf("%s answered in %.1f ms.\n", o.server_text.c_str(), ms);
    return 0;
}

int Status(const options_t &o)
{
    std::string reply, text;
    if (!KC_Request(o.server, "status", o.timeout, &reply)) return NoAnswer(o);
    if (!KC_PrintedText(reply, &text)) {
        printf("%s answered the status request with something else.\n", o.server_text.c_str());
        return 1;
    }
    const kc_status_t status = KC_ParseStatus(text);
    fputs((o.json ? KC_StatusJson(status, o.server_text) : KC_FormatStatus(status)).c_str(),
          stdout);
    return 0;
}

// The master's list, then every listed server's status, sorted by ping.
int List(const options_t &o)
{
    std::vector<net_address_t> servers;
    kc_list_result_t result = KC_FetchList(o.server, o.timeout, &servers);
    if (result == KC_LIST_NO_ANSWER) return NoAnswer(o);
    if (result == KC_LIST_PARTIAL)
        fprintf(stderr, "korvath-client: the list from %s came incomplete\n",
                o.server_text.c_str());
    std::vector<kc_browsed_server_t> browsed = KC_QueryServers(servers, o.timeout, LIST_IN_FLIGHT);
    KC_SortByPing(&browsed);
    fputs((o.json ? KC_FormatServerJson(browsed) : KC_FormatServerTable(browsed)).c_str(), stdout);
    return 0;
}

int RemoteCommand(const options_t &o)
{
    if (o.words.size() < 2) return Usage();
    std::string request = "rcon " + Word(o.words[0]);
    for (size_t i = 1; i < o.words.size(); i++)
        request += " " + Word(o.words[i]);
    kc_socket_t socket;
    if (!KC_Open(&socket)) return 1;
    std::string reply, text;
    bool answered = KC_SendOutOfBand(socket, o.server, request) &&
                    KC_Receive(socket, o.server, o.timeout, &reply);
    int status = 0;
    if (!answered) status = NoAnswer(o);
    // A long output comes in several datagrams, one after the other.
    for (bool first = true; answered; first = false) {
        if (KC_PrintedText(reply, &text)) {
            fputs(text.c_str(), stdout);
            if (first && text == RCON_REFUSED) status = 1;
        }
        answered = KC_Receive(socket, o.server, REPLY_PIECE_WAIT, &reply);
    }
    KC_Close(&socket);
    return status;
}

// The key material of the file named by --keyfile; false (and said why) without it.
bool ReadKeys(const options_t &o, key_material_t *keys)
{
    // Key_ReadFile reports the line and the message here; they are printed only for KEY_FILE_BAD,
    // since a missing file has no line to name.
    key_file_error_t error;
    switch (Key_ReadFile(o.key_file.c_str(), keys, &error)) {
    case KEY_FILE_MISSING:
        fprintf(stderr, "korvath-client: cannot open key file %s\n", o.key_file.c_str());
        return false;
    case KEY_FILE_BAD:
        fprintf(stderr, "korvath-client: key file %s, line %i: %s\n", o.key_file.c_str(),
                error.line, error.message);
        return false;
    case KEY_FILE_OK:
        break;
    }
    return true;
}

int Challenge(const options_t &o)
{
    if (o.key_file.empty()) return Usage();
    key_material_t keys;
    if (!ReadKeys(o, &keys)) return 1;
    kc_socket_t socket;
    if (!KC_Open(&socket)) return 1;
    kc_challenge_t challenge;
    std::string text;
    kc_challenge_status_t result =
        KC_Challenge(socket, o.server, keys, o.timeout, &challenge, &text);
    KC_Close(&socket);
    memset(&keys, 0, sizeof(keys));
    switch (result) {
    case KC_CHALLENGE_NO_ANSWER:
        return NoAnswer(o);
    case KC_CHALLENGE_REFUSED:
        printf("The server refused the challenge:%s", text.c_str());
        return 1;
    case KC_CHALLENGE_BAD_REPLY:
    case KC_CHALLENGE_NO_CIPHER:
        printf("The challenge exchange with %s failed.\n", o.server_text.c_str());
        return 1;
    case KC_CHALLENGE_OK:
        break;
    }
    if (!challenge.server_proved_key_b) {
        printf("The server did not prove that it holds key B.\n");
        return 1;
    }
    printf("The server proved that it holds key B.\n");
    return 0;
}

bool ReadScript(const std::string &path, cl_move_script_t *script)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        fprintf(stderr, "korvath-client: cannot open script %s\n", path.c_str());
        return false;
    }
    std::string text;
    char piece[4096];
    // Only the bytes just read are appended, so a short last piece brings in nothing left over
    // from the one before. The loop ends when fread returns 0.
    for (size_t got; (got = fread(piece, 1, sizeof(piece), file)) > 0;)
        text.append(piece, got);
    fclose(file);
    std::string error;
    if (CL_ParseMoveScript(text, script, &error)) return true;
    fprintf(stderr, "korvath-client: script %s, %s\n", path.c_str(), error.c_str());
    return false;
}

// The options are not const because this function completes o.connect with the script and the
// timeout before handing it over.
int Connect(options_t &o)
{
    if (o.key_file.empty()) return Usage();
    // Declared at function level because play.script points to it: it must live until
    // CL_ConnectAndPlay returns, so it cannot move into the block below.
    cl_move_script_t script;
    if (!o.script_file.empty()) {
        if (!ReadScript(o.script_file, &script)) return 1;
        o.connect.play.script = &script;
    }
    key_material_t keys;
    if (!ReadKeys(o, &keys)) return 1;
    // --timeout is shared by all commands and parsed into o.timeout, so it has to be copied for
    // the connection code.
    o.connect.timeout = o.timeout;
    int status = CL_ConnectAndPlay(o.server, keys, o.connect);
    memset(&keys, 0, sizeof(keys));
    return status;
}

// The options of "connect"; false for a bad value.
bool ParseConnectOption(int argc, char **argv, int *i, options_t *o, bool *taken)
{
    // Called for every argument that ParseOptions does not know itself, whatever the command. An
    // option with a value moves *i onto that value, and the caller's loop then steps past it.
    std::string arg = argv[*i];
    *taken = true;
    bool has_value = *i + 1 < argc;
    if (arg == "--watch") {
        o->connect.play.watch = true;
    } else if (arg == "--no-download") {
        o->connect.download_maps = false;
    } else if (arg == "--name" && has_value) {
        o->connect.name = argv[++*i];
    } else if (arg == "--basedir" && has_value) {
        o->connect.base_dir = argv[++*i];
    } else if (arg == "--script" && has_value) {
        o->script_file = argv[++*i];
    } else if (arg == "--seconds" && has_value) {
        o->connect.play.seconds = atof(argv[++*i]);
        // Zero is accepted here, unlike for --timeout; a negative number or NaN is refused.
        return o->connect.play.seconds >= 0;
    } else {
        *taken = false;
    }
    return true;
}

bool ParseOptions(int argc, char **argv, options_t *o)
{
    std::vector<std::string> rest;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--timeout" && i + 1 < argc) {
            o->timeout = atof(argv[++i]);
            if (!(o->timeout > 0)) return false;
        } else if (arg == "--json") {
            o->json = true;
        } else if (arg == "--keyfile" && i + 1 < argc) {
            o->key_file = argv[++i];
        } else {
            bool taken = false;
            if (!ParseConnectOption(argc, argv, &i, o, &taken)) return false;
            if (!taken) rest.push_back(arg);
        }
    }
    if (rest.size() < 2) return false;
    o->command = rest[0];
    o->server_text = rest[1];
    o->words.assign(rest.begin() + 2, rest.end());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (COM_AskedForHelp(argc, argv)) return Usage(stdout, 0);
    options_t o;
    if (!ParseOptions(argc, argv, &o)) return Usage();
    bool resolved = o.command == "list" ? KC_ParseMaster(o.server_text, &o.server)
                                        : KC_ParseServer(o.server_text, &o.server);
    if (!resolved) {
        fprintf(stderr, "korvath-client: cannot resolve %s\n", o.server_text.c_str());
        return 1;
    }
    if (o.command == "ping") return Ping(o);
    if (o.command == "status") return Status(o);
    if (o.command == "list") return List(o);
    if (o.command == "rcon") return RemoteCommand(o);
    if (o.command == "challenge") return Challenge(o);
    if (o.command == "connect") return Connect(o);
    return Usage();
}
