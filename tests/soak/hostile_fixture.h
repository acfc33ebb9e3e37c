// Hostile clients against the real server while well-behaved players play:
// a crowd of korvath-bots in its own process, and hostile clients that join
// like any other through the client library and then misbehave on their
// channel. The scenarios run in rounds until their time is up, so that
// `make soak` repeats each class of misbehaviour many times.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/msgbuf.h"
#include "support/play_fixture.h"
#include "support/server_process.h"

// korvath-bots on a thread of the test, through its command line only: it
// plays `count` bots for `seconds` and prints its summary when they leave.
class BotCrowd
{
  public:
    BotCrowd(uint16_t port, const std::string &base_dir, int count, double seconds, uint32_t seed);
    ~BotCrowd();
    BotCrowd(const BotCrowd &) = delete;
    BotCrowd &operator=(const BotCrowd &) = delete;

    // Waits for the bots to leave; their exit status and summary.
    const CommandRun &Finish();
    // Seconds until the bots leave (negative once they should have).
    double SecondsLeft() const;
    // The number after "label: " in the summary, or -1.
    static long long Figure(const std::string &summary, const std::string &label);

  private:
    std::thread thread_;
    CommandRun run_{-1, ""};
    std::chrono::steady_clock::time_point end_;
};

// A payload of client messages written with the shared message writers;
// Cut() takes bytes off its end to make a message that stops short.
class ClientPayload
{
  public:
    ClientPayload();
    ClientPayload &Byte(int value);
    ClientPayload &Short(int value);
    ClientPayload &Coord(float value);
    ClientPayload &Text(const std::string &text);  // zero-terminated
    ClientPayload &Chars(const std::string &text); // without the zero
    ClientPayload &Move(int forward);              // code, check byte, loss, three commands
    ClientPayload &Command(const std::string &text);
    ClientPayload &Cut(int bytes);
    std::string Bytes() const;

  private:
    uint8_t store_[1450];
    msgbuf_t buffer_{};
};

class HostileServer : public PlayServer
{
  protected:
    // The server, its settings given as console lines (after server.cfg),
    // then the bots: `bots` of them for `seconds`, all in the level before
    // this returns. No frag limit, so that the level does not restart under
    // a long scenario.
    static void StartWithBots(const std::vector<std::string> &settings, int bots, double seconds);
    static void TearDownTestSuite();

    // True when the server's console printed `text` within `seconds`.
    static bool Printed(const std::string &text, double seconds = 10);
    // Whether "status" (or the status text given) lists a client of that name.
    static bool Listed(const std::string &name);
    static bool Listed(const std::string &status, const std::string &name);
    // Runs `round` once, and under `make soak` again while the bots have time
    // for another; checks that the bots outlasted them all.
    struct rounds_t {
        int count;
        double last_seconds;
    };
    static rounds_t RepeatWhileBotsPlay(const std::function<void()> &round);
    // The bots' summary once they have left, with the checks every scenario
    // makes: exit status 0 and every bot in the level to the end.
    static std::string FinishBots();

    static inline BotCrowd *bots_ = nullptr;
    static inline int bot_count_ = 0;
    static inline int next_hostile_ = 0;
};

// A fresh hostile name, unique for the run so that console lines name one client.
std::string HostileName(int *counter);
