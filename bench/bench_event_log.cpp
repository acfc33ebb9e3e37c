// The cost of an event log line on the frame thread: a chat line as the
// server writes it (JSON built and escaped, the time formatted, one write
// call), against the write call alone with a line of the same length, both
// to the same place in the same run.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "common/event_log.h"
#include "common/file_system.h"

namespace
{

const char *const CHAT = "that was close, regroup at the \"red\" door and wait for the others";
// The line EventLog_Chat writes for CHAT, for the reference to write.
const std::string CHAT_LINE = "{\"time\":\"2027-01-05T00:12:34.567Z\",\"event\":\"chat\",\"name\":"
                              "\"player\",\"userid\":3,\"kind\":\"say\",\"text\":\"that was "
                              "close, regroup at the \\\"red\\\" door and wait for the others\"}\n";

// A game directory whose events.jsonl is `target` (a link), so that the log
// writes where the reference writes.
std::string GameDirectoryWritingTo(const char *target)
{
    char pattern[] = "/tmp/korvath-bench-XXXXXX";
    std::string directory = mkdtemp(pattern);
    std::string link = directory + "/events.jsonl";
    if (symlink(target, link.c_str()) != 0) std::abort();
    return directory;
}

void OpenEventLog(const std::string &directory)
{
    std::snprintf(com_game_path, sizeof(com_game_path), "%s", directory.c_str());
    if (!EventLog_IsOpen()) SV_Eventlog_f();
}

void CloseEventLog(const std::string &directory)
{
    EventLog_Close();
    unlink((directory + "/events.jsonl").c_str());
    rmdir(directory.c_str());
}

void BM_EventLogChatLine(benchmark::State &state)
{
    std::string directory = GameDirectoryWritingTo("/dev/null");
    OpenEventLog(directory);
    for (auto _ : state)
        EventLog_Chat("player", 3, false, CHAT, int(std::char_traits<char>::length(CHAT)));
    CloseEventLog(directory);
}
BENCHMARK(BM_EventLogChatLine);

void BM_ReferenceWriteOfTheSameLine(benchmark::State &state)
{
    int handle = open("/dev/null", O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    for (auto _ : state)
        benchmark::DoNotOptimize(write(handle, CHAT_LINE.data(), CHAT_LINE.size()));
    close(handle);
}
BENCHMARK(BM_ReferenceWriteOfTheSameLine);

// The same two into a regular file, emptied now and then so that it stays small.
constexpr int64_t EMPTY_EVERY = 1 << 16;

void BM_EventLogChatLineToAFile(benchmark::State &state)
{
    char file[] = "/tmp/korvath-bench-events-XXXXXX";
    int handle = mkstemp(file);
    std::string directory = GameDirectoryWritingTo(file);
    OpenEventLog(directory);
    int64_t lines = 0;
    for (auto _ : state) {
        EventLog_Chat("player", 3, false, CHAT, int(std::char_traits<char>::length(CHAT)));
        if (++lines % EMPTY_EVERY == 0) benchmark::DoNotOptimize(ftruncate(handle, 0));
    }
    CloseEventLog(directory);
    close(handle);
    unlink(file);
}
BENCHMARK(BM_EventLogChatLineToAFile);

void BM_ReferenceWriteToAFile(benchmark::State &state)
{
    char file[] = "/tmp/korvath-bench-events-XXXXXX";
    int handle = mkstemp(file);
    int appending = open(file, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    int64_t lines = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(appending, CHAT_LINE.data(), CHAT_LINE.size()));
        if (++lines % EMPTY_EVERY == 0) benchmark::DoNotOptimize(ftruncate(handle, 0));
    }
    close(appending);
    close(handle);
    unlink(file);
}
BENCHMARK(BM_ReferenceWriteToAFile);

} // namespace

BENCHMARK_MAIN();
