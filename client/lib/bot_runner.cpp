#include "bot_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <vector>

#include "oob_client.h"
#include "connect_client.h"
#include "host/host.h"
#include "move_script.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"

namespace
{

constexpr double COMMAND_INTERVAL = 1.0 / CL_COMMANDS_PER_SECOND;
constexpr double DROP_GRACE = 1.5;       // seconds to wait for the goodbye after "drop"
constexpr double CONNECT_TIMEOUT = 2.0;  // seconds for each answer of the connect exchange
constexpr double RECONNECT_FROM = 0.3;   // the planned drop falls in this share of the run
constexpr double RECONNECT_TO = 0.6;
// A reconnect may find the slot just left not yet free: it is tried again.
constexpr double RETRY_INTERVAL = 0.5;
constexpr int RETRIES = 8;

struct bot_t {
    int index = 0;
    std::string name;
    kc_socket_t socket;
    std::unique_ptr<cl_session_t> session;
    bool connected = false;  // a channel to the server is up
    bool in_game = false;
    bool leaving = false;    // "drop" sent, the goodbye awaited
    double left_at = 0;
    double connected_at = 0;
    double last_heard = 0;
    double next_move = 0;
    double reconnect_at = -1; // the planned drop, -1 for none
    double retry_at = -1;     // the next try of a refused reconnect, -1 for none
    int retries = 0;          // tries of the reconnect refused so far
    int64_t commands = 0;
    bot_brain_t brain;
    bot_numbered_t numbered; // this connection's lines
    int32_t frags[MAX_CLIENTS]{};
    int64_t frags_seen = 0;
    std::string lost;        // why the bot is out of the game, empty while it is not
};

struct run_t {
    const bot_run_options_t &options;
    bot_summary_t *summary;
    std::vector<bot_t> bots;
};

void Log(const run_t &r, const bot_t &bot, const std::string &text)
{
    if (!r.options.log) return;
    std::fprintf(r.options.log, "[%7.3f] %s: %s\n", KC_Seconds(), bot.name.c_str(), text.c_str());
    std::fflush(r.options.log);
}

void LeaveGame(run_t *r, bot_t *bot)
{
    if (!bot->in_game) return;
    bot->in_game = false;
    if (r->options.in_game) (*r->options.in_game)--;
}

// Ends the connection (the socket is closed) and keeps its numbered lines.
void CloseConnection(run_t *r, bot_t *bot)
{
    LeaveGame(r, bot);
    BOT_CloseNumbered(&bot->numbered, &r->summary->numbered);
    KC_Close(&bot->socket);
    bot->connected = false;
    bot->leaving = false;
}

void Drop(run_t *r, bot_t *bot, const std::string &reason)
{
    r->summary->drops++;
    r->summary->drop_reasons[reason]++;
    Log(*r, *bot, "dropped: " + reason);
}

// An unplanned end: the bot is out of the game for the rest of the run.
void Lose(run_t *r, bot_t *bot, const std::string &reason)
{
    Drop(r, bot, reason);
    bot->lost = reason;
    if (bot->connected) CloseConnection(r, bot);
}

// Text from the server on one line.
std::string OneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n') c = ' ';
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// A reconnect that failed: another try later, or the bot is lost.
void Refused(run_t *r, bot_t *bot, const std::string &reason, bool reconnecting)
{
    if (!reconnecting || ++bot->retries > RETRIES) {
        Lose(r, bot, reason);
        return;
    }
    Log(*r, *bot, reason + "; trying again");
    bot->retry_at = KC_Seconds() + RETRY_INTERVAL;
}

bool Connect(run_t *r, bot_t *bot, bool reconnecting)
{
    bot->retry_at = -1;
    const double now = KC_Seconds();
    if (!KC_Open(&bot->socket)) {
        Lose(r, bot, "no UDP socket");
        return false;
    }
    bot->session = std::make_unique<cl_session_t>();
    cl_connect_options_t options;
    options.name = bot->name;
    options.base_dir = r->options.base_dir;
    options.download_maps = false;
    options.timeout = CONNECT_TIMEOUT;
    options.play.out = r->options.log ? r->options.log : stderr;
    const int kport = int((r->options.seed * 977u + uint32_t(bot->index) * 131u + uint32_t(now * 1000)) & 0xffff);
    std::string text;
    switch (CL_Connect(bot->socket, r->options.server, r->options.keys, options, kport,
                       bot->session.get(), &text)) {
    case CL_CONNECT_ACCEPTED:
        break;
    case CL_CONNECT_NO_ANSWER:
        KC_Close(&bot->socket);
        Refused(r, bot, "no answer to the connect", reconnecting);
        return false;
    case CL_CONNECT_REFUSED:
    case CL_CONNECT_FAILED:
        KC_Close(&bot->socket);
        Refused(r, bot, "connect refused: " + OneLine(text), reconnecting);
        return false;
    }
    fcntl(bot->socket.fd, F_SETFL, fcntl(bot->socket.fd, F_GETFL) | O_NONBLOCK);
    if (reconnecting) r->summary->reconnects++;
    bot->retries = 0;
    bot->connected = true;
    bot->connected_at = bot->last_heard = bot->next_move = KC_Seconds();
    std::fill(std::begin(bot->frags), std::end(bot->frags), 0);
    Log(*r, *bot, "connected");
    return true;
}

void NoteFrags(bot_t *bot, const cl_state_t &cl)
{
    for (int slot = 0; slot < MAX_CLIENTS; slot++) {
        const int32_t frags = cl.players[slot].frags;
        if (frags > bot->frags[slot]) bot->frags_seen += frags - bot->frags[slot];
        bot->frags[slot] = frags;
    }
}

// Reads what came for the bot; false when the connection has ended.
bool Receive(run_t *r, bot_t *bot)
{
    cl_session_t *s = bot->session.get();
    net_socket = bot->socket.fd;
    realtime = KC_Seconds();
    while (NET_GetPacket() > 0) {
        if (KC_PacketIsOutOfBand()) continue;
        const int32_t reliable_bit = s->channel.in_reliable_bit;
        if (CL_SessionReceive(s)) {
            r->summary->datagrams_received++;
            if (s->channel.in_reliable_bit != reliable_bit) r->summary->reliable_received++;
            bot->last_heard = realtime;
        } else if (!s->cl->error.empty()) {
            net_socket = -1;
            Lose(r, bot, "unreadable message: " + s->cl->error);
            return false;
        }
    }
    net_socket = -1;
    for (const cl_printed_t &printed : s->cl->printed)
        if (BOT_NoteNumbered(&bot->numbered, printed) && r->options.numbered_received)
            (*r->options.numbered_received)++;
    s->cl->printed.clear();
    s->cl->stuffed_text.clear();
    NoteFrags(bot, *s->cl);
    return true;
}

void SendMove(run_t *r, bot_t *bot, double now)
{
    cl_session_t *s = bot->session.get();
    cl_state_t &cl = *s->cl;
    if (cl.view_angles_forced) {
        bot->brain.yaw = cl.view_angles[YAW];
        cl.view_angles_forced = false;
    }
    move_command_t command{};
    command.angles[YAW] = bot->brain.yaw;
    if (bot->in_game && !bot->leaving) {
        std::string chat;
        command = BOT_Think(&bot->brain, cl, now, &chat);
        if (!chat.empty()) CL_SessionCommand(s, chat);
    }
    command.msec = uint8_t(CL_CommandMilliseconds(bot->commands++));
    net_socket = bot->socket.fd;
    realtime = now;
    CL_SessionSendMove(s, command);
    net_socket = -1;
    r->summary->commands_sent++;
    bot->next_move += COMMAND_INTERVAL;
    if (bot->next_move < now) bot->next_move = now; // after a stall, no burst
}

void StartLeaving(bot_t *bot, double now)
{
    CL_SessionDrop(bot->session.get());
    bot->leaving = true;
    bot->left_at = now;
}

// One bot's turn of the loop, after its datagrams are read.
void Step(run_t *r, bot_t *bot, bool ending)
{
    const double now = KC_Seconds();
    cl_session_t *s = bot->session.get();
    if (s->cl->disconnected || (bot->leaving && now - bot->left_at > DROP_GRACE)) {
        if (bot->leaving && !ending) {
            // The planned drop: back in at once.
            CloseConnection(r, bot);
            Connect(r, bot, true);
        } else if (bot->leaving) {
            CloseConnection(r, bot);
        } else {
            Lose(r, bot, "the server disconnected the bot");
        }
        return;
    }
    if (!bot->in_game && !bot->leaving && CL_SessionInGame(s)) {
        bot->in_game = true;
        r->summary->signed_on++;
        if (r->options.in_game) (*r->options.in_game)++;
        BOT_StartBrain(&bot->brain, r->options.seed * 7919u + uint32_t(bot->index) * 104729u +
                                        uint32_t(r->summary->signed_on), now);
        Log(*r, *bot, "signed on in slot " + std::to_string(s->cl->server.player_slot));
    }
    if (!bot->in_game && !bot->leaving && now - bot->connected_at > r->options.signon_timeout) {
        Lose(r, bot, "no sign-on in time");
        return;
    }
    if (now - bot->last_heard > r->options.silence_timeout) {
        Lose(r, bot, "the server fell silent");
        return;
    }
    if (bot->in_game && !bot->leaving && bot->reconnect_at >= 0 && now >= bot->reconnect_at) {
        bot->reconnect_at = -1;
        Drop(r, bot, "planned reconnect");
        LeaveGame(r, bot);
        StartLeaving(bot, now);
    }
    if (now >= bot->next_move) SendMove(r, bot, now);
}

// Waits on every connected bot's socket until one is readable or a move is due.
void Wait(const run_t &r)
{
    std::vector<pollfd> fds;
    double due = KC_Seconds() + 0.01;
    for (const bot_t &bot : r.bots) {
        if (!bot.connected) continue;
        fds.push_back({bot.socket.fd, POLLIN, 0});
        due = std::min(due, bot.next_move);
    }
    const int wait_ms = int(std::max(0.0, (due - KC_Seconds()) * 1000.0));
    if (fds.empty()) {
        poll(nullptr, 0, wait_ms);
        return;
    }
    poll(fds.data(), nfds_t(fds.size()), wait_ms);
}

void Pass(run_t *r, bool ending)
{
    Wait(*r);
    for (bot_t &bot : r->bots) {
        if (!bot.connected && !ending && bot.retry_at >= 0 && KC_Seconds() >= bot.retry_at) Connect(r, &bot, true);
        if (!bot.connected) continue;
        if (!Receive(r, &bot)) continue;
        Step(r, &bot, ending);
    }
}

} // namespace

bool BOT_Run(const bot_run_options_t &options, bot_summary_t *summary)
{
    *summary = bot_summary_t{};
    summary->bots = options.count;
    NET_AttachPacketStorage();
    run_t r{options, summary, std::vector<bot_t>(size_t(std::max(0, options.count)))};
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> chance(0, 1);
    const double start = KC_Seconds();
    const double end = start + options.seconds;
    for (int i = 0; i < options.count; i++) {
        bot_t &bot = r.bots[size_t(i)];
        bot.index = i;
        bot.name = options.name_prefix + std::to_string(i);
        if (chance(random) < options.reconnect_chance)
            bot.reconnect_at = start + options.seconds * (RECONNECT_FROM + (RECONNECT_TO - RECONNECT_FROM) * chance(random));
    }
    for (bot_t &bot : r.bots) {
        Connect(&r, &bot, false);
        Pass(&r, false); // the bots already in keep moving while the others connect
    }
    while (KC_Seconds() < end && !(options.stop && *options.stop))
        Pass(&r, false);
    // Who is in the game now; then every bot leaves.
    for (bot_t &bot : r.bots) {
        if (bot.in_game && !bot.leaving) {
            summary->in_game_at_end++;
        } else if (bot.lost.empty()) {
            summary->lost[bot.index] = bot.leaving || bot.retry_at >= 0
                                           ? "between a planned drop and its reconnect"
                                           : "connected but not signed on";
        } else {
            summary->lost[bot.index] = bot.lost;
        }
        if (bot.connected && !bot.leaving) StartLeaving(&bot, KC_Seconds());
    }
    const double goodbye = KC_Seconds() + DROP_GRACE + 0.1;
    while (KC_Seconds() < goodbye && std::any_of(r.bots.begin(), r.bots.end(), [](const bot_t &b) { return b.connected; }))
        Pass(&r, true);
    for (bot_t &bot : r.bots) {
        if (bot.connected) CloseConnection(&r, &bot);
        summary->frags_seen = std::max(summary->frags_seen, bot.frags_seen);
    }
    return summary->lost.empty();
}

void BOT_PrintSummary(const bot_summary_t &s, FILE *out)
{
    std::fprintf(out, "bots: %i\n", s.bots);
    std::fprintf(out, "signed on: %i\n", s.signed_on);
    std::fprintf(out, "in game at the end: %i\n", s.in_game_at_end);
    std::fprintf(out, "commands sent: %lld\n", static_cast<long long>(s.commands_sent));
    std::fprintf(out, "datagrams received: %lld\n", static_cast<long long>(s.datagrams_received));
    std::fprintf(out, "reliable messages received: %lld\n", static_cast<long long>(s.reliable_received));
    std::fprintf(out, "drops: %i\n", s.drops);
    for (const auto &[reason, count] : s.drop_reasons)
        std::fprintf(out, "  %s: %i\n", reason.c_str(), count);
    std::fprintf(out, "reconnects: %i\n", s.reconnects);
    std::fprintf(out, "frags seen: %lld\n", static_cast<long long>(s.frags_seen));
    std::fprintf(out, "numbered lines: checked %lld, missing %lld, repeated %lld, out of order %lld\n",
                 static_cast<long long>(s.numbered.checked), static_cast<long long>(s.numbered.missing),
                 static_cast<long long>(s.numbered.repeated), static_cast<long long>(s.numbered.out_of_order));
    for (const auto &[index, reason] : s.lost)
        std::fprintf(out, "lost: bot %i: %s\n", index, reason.c_str());
}
