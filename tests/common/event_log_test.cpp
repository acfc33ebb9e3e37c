// The event log: switching it, one JSON object a line for each event, texts
// from outside kept whole, the strangers' budget, reopening.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "common/file_system.h"
#include "console/server_variables.h"
#include "support/core_fixture.h"
#include "support/server_process.h"

namespace
{

using json = nlohmann::json;

// Time in seconds as the event log sees it. It stands still until a test moves it, which makes the
// refill of the strangers' budget exact.
double fake_now;
double FakeClock()
{
    return fake_now;
}

// Each test gets a directory of its own and starts with the log switched off. The log's file is
// events.jsonl below com_game_path, so pointing that at the directory decides where the events go.
class EventLogTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        SV_RegisterServerVariables();
        directory_ = MakeTempDirectory("korvath-events");
        path_ = directory_ + "/events.jsonl";
        std::snprintf(com_game_path, sizeof(com_game_path), "%s", directory_.c_str());
        fake_now = 100;
        // Installed after the base set-up because starting the core puts another clock in place,
        // as the last test checks.
        event_log_clock = FakeClock;
    }
    void TearDown() override
    {
        // The log is reset while its directory still exists, then the directory is removed.
        EventLog_Reset();
        std::filesystem::remove_all(directory_);
    }
    // The command is a toggle: calling this while the log is open would switch it off.
    void SwitchOn()
    {
        CaptureOutput([] { SV_Eventlog_f(); });
    }
    // Every line of the file, each parsed (a line that is not JSON fails the test).
    std::vector<json> Events(const std::string &path = "")
    {
        std::ifstream in(path.empty() ? path_ : path);
        std::vector<json> events;
        for (std::string line; std::getline(in, line);) {
            // The last argument turns exceptions off. A bad line yields a discarded value, which
            // is reported with its text and still added, so the number of events stays the number
            // of lines.
            json event = json::parse(line, nullptr, false);
            EXPECT_FALSE(event.is_discarded()) << line;
            events.push_back(event);
        }
        return events;
    }

    std::string directory_, path_;
};

TEST_F(EventLogTest, TheCommandSwitchesTheLogAndKeepsEarlierLines)
{
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the log opens it. The log must append and not truncate.
    std::ofstream(path_) << "{\"event\":\"earlier\"}\n";
    EXPECT_EQ(CaptureOutput([] { SV_Eventlog_f(); }), "Logging events to " + path_ + ".\n");
    EXPECT_TRUE(EventLog_IsOpen());
    EventLog_LevelStart("start");
    EXPECT_EQ(CaptureOutput([] { SV_Eventlog_f(); }), "Event logging off.\n");
    EventLog_LevelStart("not-written");
    std::vector<json> events = Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "earlier");
    EXPECT_EQ(events[1]["map"], "start");

    // The directory is not created for the log. The command announces the path first, then reports
    // the failure and leaves the log off.
    std::snprintf(com_game_path, sizeof(com_game_path), "%s/missing", directory_.c_str());
    EXPECT_EQ(CaptureOutput([] { SV_Eventlog_f(); }),
              "Logging events to " + directory_ + "/missing/events.jsonl.\nfailed.\n");
    EXPECT_FALSE(EventLog_IsOpen());
}

TEST_F(EventLogTest, EachEventIsOneObjectWithTheTimeFirst)
{
    SwitchOn();
    EventLog_LevelStart("dm2");
    EventLog_Connect("mia", 3, "10.0.0.5:27001", false);
    EventLog_Refusal("10.0.0.6:27001", "password");
    EventLog_Enter("mia", 3);
    EventLog_NameChange(3, "mia", "mira");
    EventLog_Chat("mira", 3, true, "go go", 5);
    EventLog_Kill("mira", "ned");
    EventLog_Kick("ned", 4);
    EventLog_Leave("ned", 4, -2, "kick");
    EventLog_FilterChange("addip", "192.168");
    EventLog_Rcon("10.0.0.7:27001", "status ", true);

    // Compared as text and not as parsed objects, because nlohmann::json sorts the keys of an
    // object by default and would hide a change in their order. The trailing space in "status "
    // shows that the command is logged as it came.
    const std::vector<std::string> expected = {
        R"({"event":"level","map":"dm2"})",
        R"({"event":"connect","name":"mia","userid":3,"address":"10.0.0.5:27001","spectator":false})",
        R"({"event":"refusal","address":"10.0.0.6:27001","reason":"password"})",
        R"({"event":"enter","name":"mia","userid":3})",
        R"({"event":"name","userid":3,"old":"mia","new":"mira"})",
        R"({"event":"chat","name":"mira","userid":3,"kind":"say_team","text":"go go"})",
        R"({"event":"kill","killer":"mira","victim":"ned"})",
        R"({"event":"kick","name":"ned","userid":4})",
        R"({"event":"leave","name":"ned","userid":4,"frags":-2,"why":"kick"})",
        R"({"event":"filter","change":"addip","filter":"192.168"})",
        R"({"event":"rcon","address":"10.0.0.7:27001","command":"status ","accepted":true})",
    };
    std::ifstream in(path_);
    size_t n = 0;
    for (std::string line; std::getline(in, line); n++) {
        // {"time":"2027-01-05T00:12:34.567Z", with digits where the zeros are
        const std::string shape = R"({"time":"0000-00-00T00:00:00.000Z",)";
        // Keeps line[i] below within the line.
        ASSERT_GT(line.size(), shape.size()) << line;
        for (size_t i = 0; i < shape.size(); i++)
            EXPECT_TRUE(shape[i] == '0' ? isdigit(static_cast<unsigned char>(line[i])) != 0
                                        : line[i] == shape[i])
                << line;
        ASSERT_LT(n, expected.size());
        // The shape ends with the comma after the time, so putting the brace back gives the object
        // without its time.
        EXPECT_EQ("{" + line.substr(shape.size()), expected[n]);
    }
    EXPECT_EQ(n, expected.size());
}

TEST_F(EventLogTest, TextsFromOutsideSurviveWhole)
{
    SwitchOn();
    // Quotes, backslashes, control bytes, a line end, and the game's high
    // characters (bytes of 128 and more), which are not UTF-8.
    const std::string name = "a\"b\\c\x01\xc8\xff";
    const std::string text = "line\nnext \x7f \x80";
    EventLog_Connect(name.c_str(), 1, "1.2.3.4:5", true);
    // The chat text is passed with its length, while the name ends at its zero byte.
    EventLog_Chat(name.c_str(), 1, false, text.c_str(), int(text.size()));
    std::vector<json> events = Events();
    ASSERT_EQ(events.size(), 2u);
    // Each byte is the character of its Latin-1 value.
    auto bytes = [](const json &value) {
        std::string out, utf8 = value.get<std::string>();
        for (size_t i = 0; i < utf8.size(); i++) {
            auto c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x80) c = static_cast<unsigned char>(((c & 0x1f) << 6) | (utf8[++i] & 0x3f));
            out += char(c);
        }
        return out;
    };
    EXPECT_EQ(bytes(events[0]["name"]), name);
    EXPECT_EQ(events[0]["spectator"], true);
    EXPECT_EQ(bytes(events[1]["text"]), text);
    EXPECT_EQ(events[1]["kind"], "say");
}

TEST_F(EventLogTest, AFloodOfStrangersIsCutToTheBudgetAndCounted)
{
    SwitchOn();
    // The clock stands still, so nothing is refilled: 20 refusals are written and 80 held back.
    // The rcon line that follows is the 81st.
    for (int i = 0; i < 100; i++)
        EventLog_Refusal("6.6.6.6:1", "verification");
    EventLog_Rcon("6.6.6.6:1", "quit ", false);
    EventLog_Enter("mia", 1); // players' own events are never held back
    fake_now += 0.15;         // a line's worth of budget and a half
    // The first line of a stranger to be written again carries the number held back before it. In
    // all that makes 20 refusals, one enter and one rcon, 22 lines.
    EventLog_Rcon("6.6.6.6:1", "quit ", false);
    std::vector<json> events = Events();
    ASSERT_EQ(events.size(), 22u);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(events[size_t(i)]["event"], "refusal");
    EXPECT_FALSE(events[19].contains("suppressed"));
    EXPECT_EQ(events[20]["event"], "enter");
    EXPECT_EQ(events[21]["event"], "rcon");
    EXPECT_EQ(events[21]["accepted"], false);
    EXPECT_EQ(events[21]["suppressed"], 81);
}

TEST_F(EventLogTest, ReopeningFollowsTheNameAndALostDirectoryTurnsItOff)
{
    SwitchOn();
    EventLog_LevelStart("one");
    // The open file keeps its identity under the new name, so without the reopening "two" would
    // follow "one" into the renamed file.
    std::rename(path_.c_str(), (path_ + ".1").c_str());
    // A null result means that nothing failed. After a failure the result is the path that could
    // not be opened, and the log is off.
    EXPECT_EQ(EventLog_Reopen(), nullptr);
    EventLog_LevelStart("two");
    EXPECT_EQ(Events(path_ + ".1").at(0)["map"], "one");
    EXPECT_EQ(Events().at(0)["map"], "two");

    std::filesystem::remove_all(directory_);
    EXPECT_EQ(std::string(EventLog_Reopen()), path_);
    EXPECT_FALSE(EventLog_IsOpen());
    EXPECT_EQ(EventLog_Reopen(), nullptr); // nothing open, nothing to reopen
}

TEST_F(EventLogTest, TheBaseStartClosesTheLogAndRefillsTheBudget)
{
    SwitchOn();
    // Ten more than the budget, so that both a used-up budget and a count of held-back lines exist
    // when the core starts again.
    for (int i = 0; i < 30; i++)
        EventLog_Refusal("6.6.6.6:1", "verification");
    Test_StartCore();
    EXPECT_FALSE(EventLog_IsOpen());
    EXPECT_NE(event_log_clock, FakeClock);
    // The log takes its path from com_game_path when it is switched on, so the directory is set
    // again to write to the same file.
    std::snprintf(com_game_path, sizeof(com_game_path), "%s", directory_.c_str());
    SwitchOn();
    EventLog_Refusal("6.6.6.6:1", "verification");
    std::vector<json> events = Events();
    ASSERT_EQ(events.size(), 21u); // the budget's 20, then one more from a full budget
    // No count is attached: the ten lines held back before the restart are forgotten along with
    // the used budget.
    EXPECT_FALSE(events[20].contains("suppressed"));
}

} // namespace
