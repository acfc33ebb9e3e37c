#include "common/event_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

#include "common/file_system.h"
#include "sys/print.h"

namespace
{

using event_t = nlohmann::ordered_json;

constexpr int EVENT_LOG_PATH_SIZE = MAX_OSPATH + 16;

int event_log_handle = -1;
char event_log_path[EVENT_LOG_PATH_SIZE];
// A write failed or came short since the last one that went whole: the next
// failure is not reported again.
bool write_failing;

// Events that strangers cause at will (refused connects, refused remote
// commands) draw on a budget, so that a flood of them cannot fill the disk:
// a burst of STRANGER_BURST lines, then STRANGER_RATE a second. What the
// budget leaves out is counted and given as "suppressed" on the next such
// line written.
constexpr double STRANGER_RATE = 10.0;
constexpr double STRANGER_BURST = 20.0;
double stranger_tokens = STRANGER_BURST;
double stranger_time;
bool stranger_time_known;
int stranger_suppressed;

double MonotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// True when a stranger's event may be written now.
bool StrangerBudgetAllows()
{
    double now = event_log_clock();
    if (stranger_time_known) {
        stranger_tokens += (now - stranger_time) * STRANGER_RATE;
        if (stranger_tokens > STRANGER_BURST) stranger_tokens = STRANGER_BURST;
    }
    stranger_time = now;
    stranger_time_known = true;
    if (stranger_tokens < 1.0) {
        stranger_suppressed++;
        return false;
    }
    stranger_tokens -= 1.0;
    return true;
}

// Adds the count of the strangers' events left out before this one.
void NoteSuppressed(nlohmann::ordered_json &event)
{
    if (!stranger_suppressed) return;
    event["suppressed"] = stranger_suppressed;
    stranger_suppressed = 0;
}

// The file is opened for appending and without blocking: a line goes out in
// one write call or not at all. A regular file takes it into the system's
// cache; a pipe or FIFO whose reader lags, or a full device, loses the line
// instead of holding the frame, with one notice per episode.
int OpenForAppending(const char *path)
{
    return open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0640);
}

// Texts from clients are bytes of the game's own character set, not UTF-8:
// each byte is taken as the Latin-1 character of its value, so that every
// byte survives into the JSON text and a reader can recover it.
std::string FromLatin1(const char *text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xc0 | (c >> 6));
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::string FromLatin1(const char *text)
{
    return FromLatin1(text, strlen(text));
}

// "2027-01-05T00:12:34.567Z"
std::string UtcTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char text[32];
    size_t length = strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &parts);
    snprintf(text + length, sizeof(text) - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

event_t Begin(const char *name)
{
    event_t event;
    event["time"] = UtcTime();
    event["event"] = name;
    return event;
}

void Write(const event_t &event)
{
    std::string line = event.dump();
    line += '\n';
    ssize_t written = write(event_log_handle, line.data(), line.size());
    if (written == ssize_t(line.size())) {
        write_failing = false;
        return;
    }
    if (!write_failing)
        Con_Print("Event log: a line could not be written to %s (%s).\n", event_log_path,
                  written < 0 ? strerror(errno) : "short write");
    write_failing = true;
}

} // namespace

double (*event_log_clock)() = MonotonicSeconds;

void EventLog_Reset()
{
    EventLog_Close();
    write_failing = false;
    event_log_clock = MonotonicSeconds;
    stranger_tokens = STRANGER_BURST;
    stranger_time_known = false;
    stranger_suppressed = 0;
}

bool EventLog_IsOpen()
{
    return event_log_handle >= 0;
}

void SV_Eventlog_f()
{
    if (EventLog_IsOpen()) {
        Con_Print("Event logging off.\n");
        EventLog_Close();
        return;
    }
    snprintf(event_log_path, sizeof(event_log_path), "%s/events.jsonl", com_game_path);
    Con_Print("Logging events to %s.\n", event_log_path);
    event_log_handle = OpenForAppending(event_log_path);
    if (!EventLog_IsOpen()) Con_Print("failed.\n");
    write_failing = false;
}

const char *EventLog_Reopen()
{
    if (!EventLog_IsOpen()) return nullptr;
    close(event_log_handle);
    event_log_handle = OpenForAppending(event_log_path);
    write_failing = false;
    return EventLog_IsOpen() ? nullptr : event_log_path;
}

void EventLog_Close()
{
    if (!EventLog_IsOpen()) return;
    close(event_log_handle);
    event_log_handle = -1;
}

void EventLog_LevelStart(const char *map)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("level");
    event["map"] = FromLatin1(map);
    Write(event);
}

void EventLog_Connect(const char *name, int userid, const char *address, bool spectator)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("connect");
    event["name"] = FromLatin1(name);
    event["userid"] = userid;
    event["address"] = address;
    event["spectator"] = spectator;
    Write(event);
}

void EventLog_Refusal(const char *address, const char *reason)
{
    if (!EventLog_IsOpen() || !StrangerBudgetAllows()) return;
    event_t event = Begin("refusal");
    event["address"] = address;
    event["reason"] = reason;
    NoteSuppressed(event);
    Write(event);
}

void EventLog_Enter(const char *name, int userid)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("enter");
    event["name"] = FromLatin1(name);
    event["userid"] = userid;
    Write(event);
}

void EventLog_Leave(const char *name, int userid, int frags, const char *why)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("leave");
    event["name"] = FromLatin1(name);
    event["userid"] = userid;
    event["frags"] = frags;
    event["why"] = why;
    Write(event);
}

void EventLog_NameChange(int userid, const char *old_name, const char *new_name)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("name");
    event["userid"] = userid;
    event["old"] = FromLatin1(old_name);
    event["new"] = FromLatin1(new_name);
    Write(event);
}

void EventLog_Chat(const char *name, int userid, bool team, const char *text, int length)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("chat");
    event["name"] = FromLatin1(name);
    event["userid"] = userid;
    event["kind"] = team ? "say_team" : "say";
    event["text"] = FromLatin1(text, length > 0 ? size_t(length) : 0);
    Write(event);
}

void EventLog_Kill(const char *killer, const char *victim)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("kill");
    event["killer"] = FromLatin1(killer);
    event["victim"] = FromLatin1(victim);
    Write(event);
}

void EventLog_Kick(const char *name, int userid)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("kick");
    event["name"] = FromLatin1(name);
    event["userid"] = userid;
    Write(event);
}

void EventLog_FilterChange(const char *change, const char *filter)
{
    if (!EventLog_IsOpen()) return;
    event_t event = Begin("filter");
    event["change"] = change;
    event["filter"] = FromLatin1(filter);
    Write(event);
}

void EventLog_Rcon(const char *address, const char *command, bool accepted)
{
    if (!EventLog_IsOpen() || (!accepted && !StrangerBudgetAllows())) return;
    event_t event = Begin("rcon");
    event["address"] = address;
    event["command"] = FromLatin1(command);
    event["accepted"] = accepted;
    if (!accepted) NoteSuppressed(event);
    Write(event);
}
