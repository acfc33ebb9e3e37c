#include "bot_runner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>

#include "challenge_client.h"
#include "connect_client.h"
#include "map_checksum.h"
#include "move_script.h"
#include "net/net_packet.h"
#include "net/udp_transport.h"
#include "transport_scope.h"

namespace
{

constexpr double COMMAND_INTERVAL = 1.0 / CL_COMMANDS_PER_SECOND;
constexpr double DROP_GRACE = 1.5;     // seconds to wait for the goodbye after "drop"
constexpr double RECONNECT_FROM = 0.3; // by default the planned drop falls in this share of the run
constexpr double RECONNECT_TO = 0.6;
// A reconnect may find the slot just left not yet free: it is tried again.
constexpr double RETRY_INTERVAL = 0.5;
constexpr int RETRIES = 8;
constexpr int MOVE_WINDOW = 64; // moves remembered for their answer

enum bot_phase_t {
    BOT_OFFLINE,     // no socket
    BOT_CHALLENGING, // "getchallenge" sent, its answer awaited
    BOT_CONNECTING,  // "connect" sent, 'j' awaited
    BOT_PLAYING,     // the channel is up (perhaps before 'j' came: see ResendDue)
};

struct bot_t {
    int index = 0;
    std::string name;
    kc_socket_t socket;
    std::unique_ptr<cl_session_t> session;
    bot_phase_t phase = BOT_OFFLINE;
    bool reconnecting = false; // this attempt follows a planned drop
    bool accepted = false;     // 'j' came, or the channel heard from the server
    bool in_game = false;
    bool leaving = false; // "drop" sent, the goodbye awaited
    int kport = 0;
    kc_challenge_t challenge{};
    std::string request; // the out-of-band text resent until it is answered
    double resend_at = 0;
    double attempt_started = 0;
    double left_at = 0;
    double last_heard = 0;
    double in_game_since = 0;
    double next_move = 0;
    double reconnect_at = -1; // the planned drop, -1 for none
    double retry_at = -1;     // the next try of a refused reconnect, -1 for none
    int retries = 0;          // tries of the reconnect refused so far
    int connections = 0;
    int64_t commands = 0;
    // Send times of the last moves by channel sequence (-1: not counted).
    double move_sent[MOVE_WINDOW]{};
    int32_t answered_upto = 0; // the highest sequence acknowledged so far
    bot_brain_t brain;
    bot_numbered_t numbered; // this connection's lines
    int32_t frags[MAX_CLIENTS]{};
    int64_t frags_seen = 0;
    std::string lost;       // why the bot is out of the game, empty while it is not
    std::string last_print; // the last line the server printed to the bot, on one line
};

struct run_t {
    const bot_run_options_t &options;
    bot_summary_t *summary;
    std::vector<bot_t> bots;
    double start = 0;
    int in_game = 0;
    uint32_t next_kport = 0;  // every connection of the run has its own
    bool map_fetched = false; // a bot has fetched the level's map and kept it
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
    r->in_game--;
    r->summary->seconds_in_game += KC_Seconds() - bot->in_game_since;
    if (r->options.in_game) (*r->options.in_game)--;
}

// Ends the connection (the socket is closed) and keeps its numbered lines
// under `end`; an attempt that never got a channel leaves no record.
void CloseConnection(run_t *r, bot_t *bot, const std::string &end)
{
    LeaveGame(r, bot);
    if (bot->phase == BOT_PLAYING && bot->accepted) {
        bot_connection_t c;
        c.bot = bot->index;
        c.number = ++bot->connections;
        if (!bot->numbered.seen.empty()) {
            c.lowest = *bot->numbered.seen.begin();
            c.highest = *bot->numbered.seen.rbegin();
        }
        c.received = bot->numbered.checked;
        c.end = end;
        r->summary->connections.push_back(c);
    }
    BOT_CloseNumbered(&bot->numbered, &r->summary->numbered);
    std::memset(&bot->challenge, 0, sizeof(bot->challenge));
    KC_Close(&bot->socket);
    bot->phase = BOT_OFFLINE;
    bot->leaving = false;
}

// An unplanned end: the bot is out of the game for the rest of the run.
void Lose(run_t *r, bot_t *bot, const std::string &reason)
{
    r->summary->drops++;
    r->summary->drop_reasons[reason]++;
    Log(*r, *bot, "dropped: " + reason);
    bot->lost = reason;
    CloseConnection(r, bot, "lost: " + reason);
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

// An attempt that failed: a reconnect is tried again later, a first
// connection is lost.
void Refused(run_t *r, bot_t *bot, const std::string &reason)
{
    if (!bot->reconnecting || ++bot->retries > RETRIES) {
        Lose(r, bot, reason);
        return;
    }
    Log(*r, *bot, reason + "; trying again");
    CloseConnection(r, bot, "refused");
    bot->retry_at = KC_Seconds() + RETRY_INTERVAL;
}

void SendRequest(run_t *r, bot_t *bot, double now)
{
    KC_SendOutOfBand(bot->socket, r->options.server, bot->request);
    bot->resend_at = now + r->options.resend_interval;
}

// A new attempt: a socket of its own and the first "getchallenge".
void StartAttempt(run_t *r, bot_t *bot, bool reconnecting)
{
    const double now = KC_Seconds();
    bot->retry_at = -1;
    bot->reconnecting = reconnecting;
    if (!KC_Open(&bot->socket)) {
        Lose(r, bot, "no UDP socket");
        return;
    }
    fcntl(bot->socket.fd, F_SETFL, fcntl(bot->socket.fd, F_GETFL) | O_NONBLOCK);
    if (!KC_ChallengeRequest(&bot->challenge, &bot->request)) {
        Lose(r, bot, "the cipher library cannot be used");
        return;
    }
    bot->kport = int(r->next_kport++ & 0xffff);
    bot->phase = BOT_CHALLENGING;
    bot->accepted = false;
    bot->attempt_started = now;
    SendRequest(r, bot, now);
}

cl_connect_options_t ConnectOptions(const run_t &r, const bot_t &bot)
{
    cl_connect_options_t options;
    options.name = bot.name;
    options.base_dir = r.options.base_dir;
    options.play.out = r.options.log ? r.options.log : stderr;
    return options;
}

// A bot without a copy of the level's map fetches it from the server, as the
// client does, and keeps it under base_dir, where the bots that come to the
// sign-on later find it. The first fetch of the run is said on the progress
// output (each bot's own steps go to the log).
void SetUpMap(run_t *r, bot_t *bot)
{
    cl_signon_t &signon = bot->session->signon;
    const cl_session_t *session = bot->session.get();
    const std::string base = r->options.base_dir;
    const int index = bot->index;
    signon.download_maps = true;
    signon.local_map = [r, index, base](const cl_state_t &cl, int32_t *checksum) {
        std::string note;
        if (CL_LocalMapChecksum(base, cl, checksum, &note)) return true;
        Log(*r, r->bots[size_t(index)], "map: " + note + "; fetching it from the server");
        return false;
    };
    signon.save_map = [r, index, base, session](const std::string &name,
                                                const std::vector<uint8_t> &file) {
        std::string note;
        const bool kept = CL_SaveMap(base, *session->cl, name, file, &note);
        Log(*r, r->bots[size_t(index)],
            kept ? "fetched " + name : "fetched " + name + " but did not keep it: " + note);
        FILE *out = r->options.progress;
        if (!out || r->map_fetched) return;
        r->map_fetched = kept;
        if (kept)
            std::fprintf(out, "Fetched %s (%zu bytes) from the server into %s.\n", name.c_str(),
                         file.size(), base.c_str());
        else
            std::fprintf(out, "Fetched %s but did not keep it: %s.\n", name.c_str(), note.c_str());
        std::fflush(out);
    };
}

void StartChannel(run_t *r, bot_t *bot, double now)
{
    bot->session = std::make_unique<cl_session_t>();
    CL_StartSession(bot->session.get(), r->options.server, r->options.keys,
                    ConnectOptions(*r, *bot), bot->kport);
    SetUpMap(r, bot);
    bot->phase = BOT_PLAYING;
    bot->last_heard = bot->next_move = now;
    bot->answered_upto = 0;
    std::fill(std::begin(bot->move_sent), std::end(bot->move_sent), -1.0);
    std::fill(std::begin(bot->frags), std::end(bot->frags), 0);
}

void Challenged(run_t *r, bot_t *bot, const std::string &reply, double now)
{
    std::string text;
    switch (KC_ChallengeAnswer(r->options.keys, reply, &bot->challenge, &text)) {
    case KC_CHALLENGE_OK:
        bot->request = KC_ConnectText(bot->kport, r->options.keys.build_checksums[0],
                                      CL_ConnectUserinfo(ConnectOptions(*r, *bot)), bot->challenge);
        std::memset(&bot->challenge, 0, sizeof(bot->challenge));
        bot->phase = BOT_CONNECTING;
        SendRequest(r, bot, now);
        return;
    case KC_CHALLENGE_REFUSED:
        Refused(r, bot, "challenge refused: " + OneLine(text));
        return;
    case KC_CHALLENGE_NO_CIPHER:
        Lose(r, bot, "the cipher library cannot be used");
        return;
    case KC_CHALLENGE_BAD_REPLY:
    case KC_CHALLENGE_NO_ANSWER:
        return; // not the answer: a stray datagram
    }
}

// An out-of-band datagram from the server during the bot's attempt.
void OutOfBand(run_t *r, bot_t *bot, double now)
{
    const std::string reply(reinterpret_cast<const char *>(net_packet.data),
                            size_t(net_packet.cursize));
    if (bot->phase == BOT_CHALLENGING) {
        Challenged(r, bot, reply, now);
        return;
    }
    if (bot->accepted) return; // a repeated 'j', or a late answer to a resent request
    std::string text;
    switch (CL_ConnectReply(reply, &text)) {
    case CL_REPLY_ACCEPTED:
        if (bot->phase == BOT_CONNECTING) StartChannel(r, bot, now);
        bot->accepted = true;
        Log(*r, *bot, "accepted");
        return;
    case CL_REPLY_REFUSED:
        Refused(r, bot, "connect refused: " + OneLine(text));
        return;
    case CL_REPLY_OTHER:
        return; // a repeated challenge answer
    }
}

// The resends of an attempt. The server takes a repeated connect from a slot
// that is still signing on as a duplicate and does not answer it again, so a
// lost 'j' would never come back: once the first connect has gone unanswered
// for a resend interval, the channel starts anyway (the server ignores its
// datagrams while it holds no slot for them), and the connect is resent until
// 'j' or the server's first channel datagram shows that the slot exists.
void ResendDue(run_t *r, bot_t *bot, double now)
{
    if (bot->accepted || now < bot->resend_at) return;
    if (bot->phase == BOT_CONNECTING) StartChannel(r, bot, now);
    SendRequest(r, bot, now);
}

void NoteFrags(bot_t *bot, const cl_state_t &cl)
{
    for (int slot = 0; slot < MAX_CLIENTS; slot++) {
        const int32_t frags = cl.players[slot].frags;
        if (frags > bot->frags[slot]) bot->frags_seen += frags - bot->frags[slot];
        bot->frags[slot] = frags;
    }
}

// The moves the server's latest datagram acknowledges, with how long each waited.
void NoteAnswers(run_t *r, bot_t *bot, double now)
{
    const int32_t acknowledged = bot->session->channel.in_acknowledged;
    if (acknowledged <= bot->answered_upto) return;
    const int32_t from = std::max(bot->answered_upto + 1, acknowledged - MOVE_WINDOW + 1);
    for (int32_t sequence = from; sequence <= acknowledged; sequence++) {
        double &sent = bot->move_sent[sequence % MOVE_WINDOW];
        if (sent < 0) continue;
        if (now - sent <= BOT_ANSWER_IN_TIME)
            r->summary->answered_in_time++;
        else
            r->summary->answered_late++;
        sent = -1;
    }
    bot->answered_upto = acknowledged;
}

// A channel datagram; false when the connection has ended.
bool ChannelDatagram(run_t *r, bot_t *bot, double now)
{
    cl_session_t *s = bot->session.get();
    const int32_t reliable_bit = s->channel.in_reliable_bit;
    if (CL_SessionReceive(s)) {
        r->summary->datagrams_received++;
        if (s->channel.in_reliable_bit != reliable_bit) r->summary->reliable_received++;
        bot->last_heard = now;
        bot->accepted = true;
        NoteAnswers(r, bot, now);
    } else if (!s->cl->error.empty()) {
        Lose(r, bot, "unreadable message: " + s->cl->error);
        return false;
    }
    return true;
}

// Reads what came for the bot; false when the connection has ended.
bool Receive(run_t *r, bot_t *bot)
{
    bool open = true;
    {
        double now = KC_Seconds();
        cl_transport_scope_t transport(bot->socket.fd, now);
        while (open && bot->phase != BOT_OFFLINE && NET_GetPacket() > 0) {
            if (!NET_SameAddress(net_packet_from, r->options.server)) continue;
            if (KC_PacketIsOutOfBand())
                OutOfBand(r, bot, now);
            else if (bot->phase == BOT_PLAYING)
                open = ChannelDatagram(r, bot, now);
        }
    }
    if (bot->phase != BOT_PLAYING) return bot->phase != BOT_OFFLINE;
    cl_session_t *s = bot->session.get();
    for (const cl_printed_t &printed : s->cl->printed)
        if (BOT_NoteNumbered(&bot->numbered, printed) && r->options.numbered_received)
            (*r->options.numbered_received)++;
    if (!s->cl->printed.empty()) bot->last_print = OneLine(s->cl->printed.back().text);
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
    const bool playing = bot->in_game && !bot->leaving;
    if (playing) {
        std::string chat;
        command = BOT_Think(&bot->brain, cl, now, &chat);
        if (!chat.empty()) CL_SessionCommand(s, chat);
        r->summary->moves_in_game++;
    }
    command.msec = uint8_t(CL_CommandMilliseconds(bot->commands++));
    // A move still unanswered after a whole window of later moves is late.
    double &sent = bot->move_sent[s->channel.out_sequence % MOVE_WINDOW];
    if (sent >= 0) r->summary->answered_late++;
    sent = playing ? now : -1.0;
    {
        cl_transport_scope_t transport(bot->socket.fd, now);
        CL_SessionSendMove(s, command);
    }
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

void EnterGame(run_t *r, bot_t *bot, double now)
{
    bot->in_game = true;
    bot->in_game_since = now;
    r->summary->signed_on++;
    if (bot->reconnecting) r->summary->reconnects++;
    bot->retries = 0;
    if (r->options.in_game) (*r->options.in_game)++;
    if (++r->in_game == r->options.count && r->summary->all_in_after < 0) {
        r->summary->all_in_after = now - r->start;
        if (r->options.progress) {
            std::fprintf(r->options.progress, "all %i bots in the game after %.1f s\n",
                         r->options.count, r->summary->all_in_after);
            std::fflush(r->options.progress);
        }
    }
    BOT_StartBrain(&bot->brain,
                   r->options.seed * 7919u + uint32_t(bot->index) * 104729u +
                       uint32_t(r->summary->signed_on),
                   now);
    Log(*r, *bot, "signed on in slot " + std::to_string(bot->session->cl->server.player_slot));
}

// The end of a connection the server made, or of the bot's own "drop".
void Ended(run_t *r, bot_t *bot, bool ending)
{
    if (!bot->leaving) {
        // The server says why before it says goodbye, often in the same
        // datagram: the last line it printed goes with the report.
        const std::vector<cl_printed_t> &printed = bot->session->cl->printed;
        const std::string last = printed.empty() ? bot->last_print : OneLine(printed.back().text);
        Lose(r, bot, "the server disconnected the bot");
        if (!last.empty()) bot->lost += " (its last print: \"" + last.substr(0, 200) + "\")";
    } else if (ending) {
        CloseConnection(r, bot, "run end");
    } else {
        // The planned drop: back in at once.
        CloseConnection(r, bot, "planned drop");
        StartAttempt(r, bot, true);
    }
}

// One bot's turn of the loop, after its datagrams are read.
void Step(run_t *r, bot_t *bot, bool ending)
{
    const double now = KC_Seconds();
    if (!bot->in_game && !bot->leaving && now - bot->attempt_started > r->options.signon_timeout) {
        Refused(r, bot,
                bot->phase == BOT_PLAYING && bot->accepted ? "no sign-on in time"
                                                           : "no answer to the connect");
        return;
    }
    ResendDue(r, bot, now);
    if (bot->phase != BOT_PLAYING) return;
    cl_session_t *s = bot->session.get();
    if (s->cl->disconnected || (bot->leaving && now - bot->left_at > DROP_GRACE)) {
        Ended(r, bot, ending);
        return;
    }
    // In the game once the world comes: the server sends it, and its prints,
    // only to players it has spawned.
    if (!bot->in_game && !bot->leaving && CL_SessionInGame(s) && CL_LatestFrame(s->cl.get()))
        EnterGame(r, bot, now);
    if (bot->accepted && now - bot->last_heard > r->options.silence_timeout) {
        Lose(r, bot, "the server fell silent");
        return;
    }
    if (bot->in_game && !bot->leaving && bot->reconnect_at >= 0 && now >= bot->reconnect_at) {
        bot->reconnect_at = -1;
        Log(*r, *bot, "planned reconnect");
        LeaveGame(r, bot);
        StartLeaving(bot, now);
    }
    if (now >= bot->next_move) SendMove(r, bot, now);
}

// Waits on every bot's socket until one is readable, a move or resend is due,
// or 10 ms have passed.
void Wait(const run_t &r)
{
    pollfd fds[MAX_CLIENTS];
    nfds_t count = 0;
    double due = KC_Seconds() + 0.01;
    for (const bot_t &bot : r.bots) {
        if (bot.phase == BOT_OFFLINE) continue;
        fds[count++] = {bot.socket.fd, POLLIN, 0};
        due = std::min(due, bot.phase == BOT_PLAYING ? bot.next_move : bot.resend_at);
    }
    // Rounded up: a wait rounded down to 0 ms would spin until the move is due.
    const int wait_ms = int(std::ceil(std::max(0.0, (due - KC_Seconds()) * 1000.0)));
    poll(count ? fds : nullptr, count, wait_ms);
}

void Pass(run_t *r, bool ending)
{
    Wait(*r);
    for (bot_t &bot : r->bots) {
        if (bot.phase == BOT_OFFLINE && !ending && bot.retry_at >= 0 &&
            KC_Seconds() >= bot.retry_at)
            StartAttempt(r, &bot, true);
        if (bot.phase == BOT_OFFLINE) continue;
        if (!Receive(r, &bot)) continue;
        Step(r, &bot, ending);
    }
}

bool AnyOnline(const run_t &r)
{
    return std::any_of(r.bots.begin(), r.bots.end(),
                       [](const bot_t &b) { return b.phase != BOT_OFFLINE; });
}

// Who is in the game when the run ends, and why the others are not.
void NoteTheEnd(run_t *r)
{
    for (bot_t &bot : r->bots) {
        if (bot.in_game && !bot.leaving) {
            r->summary->in_game_at_end++;
            LeaveGame(r, &bot); // the goodbye is not play
        } else if (bot.lost.empty()) {
            r->summary->lost[bot.index] = bot.leaving || bot.reconnecting
                                              ? "between a planned drop and its reconnect"
                                              : "connected but not signed on";
        } else {
            r->summary->lost[bot.index] = bot.lost;
        }
        if (bot.phase == BOT_PLAYING && !bot.leaving) StartLeaving(&bot, KC_Seconds());
        if (bot.phase != BOT_PLAYING) CloseConnection(r, &bot, "run end");
        bot.retry_at = -1;
    }
}

} // namespace

bool BOT_Run(const bot_run_options_t &options, bot_summary_t *summary)
{
    *summary = bot_summary_t{};
    summary->bots = options.count;
    NET_AttachPacketStorage();
    run_t r{options, summary,
            std::vector<bot_t>(size_t(std::clamp(options.count, 0, MAX_CLIENTS)))};
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> chance(0, 1);
    r.start = KC_Seconds();
    r.next_kport = options.seed * 977u + uint32_t(std::random_device{}());
    const double end = r.start + options.seconds;
    const bool window =
        options.reconnect_from >= 0 && options.reconnect_to >= options.reconnect_from;
    const double from = window ? options.reconnect_from : options.seconds * RECONNECT_FROM;
    const double to = window ? options.reconnect_to : options.seconds * RECONNECT_TO;
    for (size_t i = 0; i < r.bots.size(); i++) {
        bot_t &bot = r.bots[i];
        bot.index = int(i);
        bot.name = options.name_prefix + std::to_string(i);
        if (chance(random) < options.reconnect_chance)
            bot.reconnect_at = r.start + from + (to - from) * chance(random);
        StartAttempt(&r, &bot, false);
    }
    while (KC_Seconds() < end && !(options.stop && *options.stop))
        Pass(&r, false);
    NoteTheEnd(&r);
    const double goodbye = KC_Seconds() + DROP_GRACE + 0.1;
    while (KC_Seconds() < goodbye && AnyOnline(r))
        Pass(&r, true);
    for (bot_t &bot : r.bots) {
        if (bot.phase != BOT_OFFLINE) CloseConnection(&r, &bot, "run end");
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
    std::fprintf(out, "reliable messages received: %lld\n",
                 static_cast<long long>(s.reliable_received));
    std::fprintf(out, "drops: %i\n", s.drops);
    for (const auto &[reason, count] : s.drop_reasons)
        std::fprintf(out, "  %s: %i\n", reason.c_str(), count);
    std::fprintf(out, "reconnects: %i\n", s.reconnects);
    std::fprintf(out, "frags seen: %lld\n", static_cast<long long>(s.frags_seen));
    std::fprintf(
        out, "numbered lines: checked %lld, missing %lld, repeated %lld, out of order %lld\n",
        static_cast<long long>(s.numbered.checked), static_cast<long long>(s.numbered.missing),
        static_cast<long long>(s.numbered.repeated),
        static_cast<long long>(s.numbered.out_of_order));
    std::fprintf(out, "moves in game: %lld, answered within %.0f ms: %lld, later: %lld\n",
                 static_cast<long long>(s.moves_in_game), BOT_ANSWER_IN_TIME * 1000,
                 static_cast<long long>(s.answered_in_time),
                 static_cast<long long>(s.answered_late));
    std::fprintf(out, "moves per second in game: %.1f per bot\n",
                 s.seconds_in_game > 0 ? double(s.moves_in_game) / s.seconds_in_game : 0.0);
    for (const bot_connection_t &c : s.connections) {
        std::fprintf(out, "connection %i.%i: ", c.bot, c.number);
        if (c.lowest < 0)
            std::fprintf(out, "no numbered lines");
        else
            std::fprintf(out, "numbered #%lld to #%lld, %lld received",
                         static_cast<long long>(c.lowest), static_cast<long long>(c.highest),
                         static_cast<long long>(c.received));
        std::fprintf(out, ", %s\n", c.end.c_str());
    }
    for (const auto &[index, reason] : s.lost)
        std::fprintf(out, "lost: bot %i: %s\n", index, reason.c_str());
}
