#include "hostile_fixture.h"

#include <cstdio>
#include <sstream>

#include "support/soak_mode.h"

#include "common/msgbuf.h"
#include "common/wire.h"
#include "send/message_codes.h"

BotCrowd::BotCrowd(uint16_t port, const std::string &base_dir, int count, double seconds,
                   uint32_t seed)
{
    // No planned reconnections: each bot keeps its slot, so that a slot a
    // scenario frees can only be taken by the client the scenario sends.
    const std::string line =
        std::string(KORVATH_BINARY_DIR) + "/client/korvath-bots 127.0.0.1:" + std::to_string(port) +
        " --keyfile " + base_dir + "/keys.txt --basedir " + base_dir + " --count " +
        std::to_string(count) + " --seconds " + std::to_string(seconds) + " --seed " +
        std::to_string(seed) + " --reconnect-chance 0";
    end_ = std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
    thread_ = std::thread([this, line] { run_ = RunCommand(line); });
}

// Blocks until the bots' process ends; destroying a thread that is still joinable would terminate
// the test program.
BotCrowd::~BotCrowd()
{
    if (thread_.joinable()) thread_.join();
}

const CommandRun &BotCrowd::Finish()
{
    if (thread_.joinable()) thread_.join();
    return run_;
}

double BotCrowd::SecondsLeft() const
{
    return std::chrono::duration<double>(end_ - std::chrono::steady_clock::now()).count();
}

// Takes the first match of the label and skips past it: in "drops: 3" the key is 7 characters long
// and the digits after it give 3. A missing label gives -1, which cannot pass for a real count of
// 0.
long long BotCrowd::Figure(const std::string &summary, const std::string &label)
{
    const std::string key = label + ": ";
    size_t at = summary.find(key);
    if (at == std::string::npos) return -1;
    return std::atoll(summary.c_str() + at + key.size());
}

ClientPayload::ClientPayload()
{
    SZ_Init(&buffer_, store_, sizeof(store_), false);
}

ClientPayload &ClientPayload::Byte(int value)
{
    MSG_WriteByte(&buffer_, value);
    return *this;
}

ClientPayload &ClientPayload::Short(int value)
{
    MSG_WriteShort(&buffer_, value);
    return *this;
}

ClientPayload &ClientPayload::Coord(float value)
{
    MSG_WriteCoord(&buffer_, value);
    return *this;
}

ClientPayload &ClientPayload::Text(const std::string &text)
{
    MSG_WriteString(&buffer_, text.c_str());
    return *this;
}

ClientPayload &ClientPayload::Chars(const std::string &text)
{
    SZ_Write(&buffer_, text.data(), int32_t(text.size()));
    return *this;
}

// The first command is written as a delta from an all-zero one; the next two are deltas from the
// command itself, so they repeat it with nothing changed.
ClientPayload &ClientPayload::Move(int forward)
{
    move_command_t zero{}, command{};
    command.msec = 13;
    command.forward_move = int16_t(forward);
    Byte(client_move).Byte(0).Byte(0);
    MSG_WriteDeltaMove(&buffer_, &zero, &command);
    MSG_WriteDeltaMove(&buffer_, &command, &command);
    MSG_WriteDeltaMove(&buffer_, &command, &command);
    return *this;
}

ClientPayload &ClientPayload::Command(const std::string &text)
{
    return Byte(client_command).Text(text);
}

// Cut(3) on a 10-byte payload leaves 7 bytes, and Cut(10) or more leaves it empty. The count must
// not be negative, as that would lengthen the payload.
ClientPayload &ClientPayload::Cut(int bytes)
{
    buffer_.cursize = bytes < buffer_.cursize ? buffer_.cursize - bytes : 0;
    return *this;
}

std::string ClientPayload::Bytes() const
{
    return std::string(reinterpret_cast<const char *>(buffer_.data), size_t(buffer_.cursize));
}

void HostileServer::StartWithBots(const std::vector<std::string> &settings, int bots,
                                  double seconds)
{
    StartServer();
    ASSERT_NE(server_, nullptr);
    Console("fraglimit 0");
    for (const std::string &line : settings)
        Console(line);
    bot_count_ = bots;
    bots_ = new BotCrowd(port_, base_, bots, seconds, 7);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int listed = 0;
        const std::string status = Console("status");
        for (int i = 0; i < bots; i++)
            listed += Listed(status, "bot" + std::to_string(i)) ? 1 : 0;
        if (listed == bots) return;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the bots did not sign on\n"
                                                           << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void HostileServer::TearDownTestSuite()
{
    // Deleting the crowd waits for the bots to leave, so the server stops only after them. The
    // pointer is null if start-up failed early, and the delete then does nothing.
    delete bots_;
    bots_ = nullptr;
    StopServer();
}

bool HostileServer::Printed(const std::string &text, double seconds)
{
    return server_->WaitFor(text, seconds);
}

// Compares whole words, so "bot1" is not found in a row for "bot10"; a name containing a space can
// never match.
bool HostileServer::Listed(const std::string &status, const std::string &name)
{
    // Only the table counts: lines the server printed just before the
    // answer may name the client too.
    const size_t table = status.find("frags userid address");
    if (table == std::string::npos) return false;
    std::istringstream lines(status.substr(table));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word == name) return true;
    }
    return false;
}

bool HostileServer::Listed(const std::string &name)
{
    return Listed(Console("status"), name);
}

HostileServer::rounds_t HostileServer::RepeatWhileBotsPlay(const std::function<void()> &round)
{
    rounds_t rounds{0, 0};
    do {
        const double before = bots_->SecondsLeft();
        round();
        rounds.count++;
        // The last round's length is the estimate for the next: after a 12-second round, another
        // starts only with more than 17 seconds left.
        rounds.last_seconds = before - bots_->SecondsLeft();
    } while (SoakLong() && bots_->SecondsLeft() > rounds.last_seconds + 5);
    EXPECT_GT(bots_->SecondsLeft(), 0) << "the bots played through every round";
    return rounds;
}

std::string HostileServer::FinishBots()
{
    const CommandRun &run = bots_->Finish();
    EXPECT_EQ(run.exit_code, 0) << "every bot stays in the level\n" << run.output;
    EXPECT_EQ(BotCrowd::Figure(run.output, "in game at the end"), bot_count_) << run.output;
    EXPECT_EQ(BotCrowd::Figure(run.output, "drops"), 0) << run.output;
    EXPECT_FALSE(server_->Exited()) << server_->Output();
    if (::testing::Test::HasFailure())
        SoakKeepServerOutput(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                             server_->Output());
    std::ostringstream figures;
    figures << "well-behaved bots: " << bot_count_ << "\n"
            << "bots in the level at the end: "
            << BotCrowd::Figure(run.output, "in game at the end") << "\n"
            << "bot drops: " << BotCrowd::Figure(run.output, "drops") << "\n"
            << "datagrams the bots received: " << BotCrowd::Figure(run.output, "datagrams received")
            << "\n"
            << "server crashes: " << (server_->Exited() ? 1 : 0) << "\n";
    return figures.str();
}

// Increments before formatting, so a counter at 0 gives "hostile0001". Four digits is a minimum
// width, and names stay distinct past 9999.
std::string HostileName(int *counter)
{
    char name[32];
    std::snprintf(name, sizeof(name), "hostile%04d", ++*counter);
    return name;
}
