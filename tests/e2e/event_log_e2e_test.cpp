// The event log of a real server with players on the demo level: what an
// operator reads back from events.jsonl after joins, chat, a name change, a
// kick, a refused connect, remote commands and filter changes.
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/play_fixture.h"

namespace
{

using json = nlohmann::json;
constexpr size_t npos = std::string::npos;

// Each test gets a server of its own with a remote console password set and the event log switched
// on from the command line. The password is a distinctive word, so that the test can later search
// the whole log for it.
class EventLogPlay : public PlayServer
{
  protected:
    void SetUp() override { StartServer({"+rcon_password", "opensesame", "+eventlog"}); }
    void TearDown() override { StopServer(); }

    // Runs the command line client as a separate process and hands back its output and exit code.
    // The password is a parameter, so one helper makes both the rejected and the accepted request.
    static CommandRun Rcon(const std::string &password, const std::string &command)
    {
        return RunCommand(std::string(KORVATH_BINARY_DIR) +
                          "/client/korvath-client rcon 127.0.0.1:" + std::to_string(port_) + " " +
                          password + " " + command);
    }

    // A connect request of another protocol version, which the server refuses.
    static void SendOldConnect() { close(SendOutOfBand(port_, "connect 27 1 0 \"\\name\\old\"")); }
};

// Reads the id from the client's own copy of the player list, so the client must have joined
// first.
int UserId(const PlayClient &client)
{
    return client.State().players[client.Slot()].userid;
}

// The events in the order written, each line parsed.
std::vector<json> ReadEvents(const std::string &path)
{
    std::ifstream in(path);
    std::vector<json> events;
    for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions turns a malformed line into a discarded value, so each bad
        // line is reported with its text and reading goes on to the next.
        json event = json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << line;
        EXPECT_TRUE(event.contains("time")) << line;
        events.push_back(event);
    }
    return events;
}

// The first event from `from` on that has every field of `fields`; its index, or -1.
int Find(const std::vector<json> &events, const json &fields, int from = 0)
{
    for (int i = from; i < int(events.size()); i++) {
        bool all = true;
        // The contains check has to come first: reading an absent key of a const json object is
        // undefined. Fields of the event that `fields` does not name are ignored.
        for (const auto &[key, value] : fields.items())
            all = all && events[size_t(i)].contains(key) && events[size_t(i)][key] == value;
        if (all) return i;
    }
    return -1;
}

TEST_F(EventLogPlay, AnOperatorReadsBackWhatHappened)
{
    PlayClient mia("mia"), ned("ned");
    ASSERT_TRUE(Join(&mia));
    ASSERT_TRUE(Join(&ned, {&mia}));
    // The ids are taken while both players are in the game, since the expected events need them
    // after the kick and the drop.
    const int mia_id = UserId(mia), ned_id = UserId(ned);
    mia.Command("say \"hello there\"");
    mia.Command("setinfo name mira");
    Play({&mia, &ned}, 0.5);
    EXPECT_TRUE(server_->WaitFor("mia changed name to mira\n")) << server_->Output();
    ned.Command("say_team regroup");
    Play({&mia, &ned}, 0.5);
    Console("kick " + std::to_string(ned_id));
    EXPECT_TRUE(Play({&mia, &ned}, 5, [&] { return ned.Disconnected(); }));
    SendOldConnect();
    EXPECT_TRUE(server_->WaitFor("* rejected connect from version 27\n")) << server_->Output();
    // This wrong password is deliberate: it supplies the rcon event with accepted false that the
    // story looks for.
    EXPECT_NE(Rcon("wrongword", "status").output.find("Bad rcon_password."), npos);
    Rcon("opensesame", "addip 10.1.2.3");
    Console("removeip 10.1.2.3");
    mia.Command("drop");
    EXPECT_TRUE(Play({&mia}, 5, [&] { return mia.Disconnected(); }));
    server_->Send("quit\n");
    // The log is read only after the process has ended, so nothing is still being written to it.
    ASSERT_TRUE(server_->WaitExit()) << server_->Output();

    const std::string path = base_ + "/mp/events.jsonl";
    const std::vector<json> events = ReadEvents(path);
    ASSERT_FALSE(events.empty()) << server_->Output();
    // In the order they happened, each with its fields.
    const std::vector<json> story = {
        {{"event", "level"}, {"map", "start"}},
        {{"event", "connect"}, {"name", "mia"}, {"userid", mia_id}, {"spectator", false}},
        {{"event", "enter"}, {"name", "mia"}, {"userid", mia_id}},
        {{"event", "connect"}, {"name", "ned"}, {"userid", ned_id}},
        {{"event", "enter"}, {"name", "ned"}},
        {{"event", "chat"}, {"name", "mia"}, {"kind", "say"}, {"text", "hello there"}},
        {{"event", "name"}, {"userid", mia_id}, {"old", "mia"}, {"new", "mira"}},
        {{"event", "chat"}, {"name", "ned"}, {"kind", "say_team"}, {"text", "regroup"}},
        {{"event", "kick"}, {"name", "ned"}, {"userid", ned_id}},
        {{"event", "leave"}, {"name", "ned"}, {"frags", 0}, {"why", "kick"}},
        {{"event", "refusal"}, {"reason", "version"}},
        {{"event", "rcon"}, {"command", "status "}, {"accepted", false}},
        {{"event", "rcon"}, {"command", "addip 10.1.2.3 "}, {"accepted", true}},
        {{"event", "filter"}, {"change", "addip"}, {"filter", "10.1.2.3"}},
        {{"event", "filter"}, {"change", "removeip"}, {"filter", "10.1.2.3"}},
        {{"event", "leave"}, {"name", "mira"}, {"userid", mia_id}, {"why", "drop"}},
    };
    // Each search starts one past the last match: a step found at index 4 sends the next search to
    // index 5. Other events may lie between the steps, but two steps cannot share an event or swap
    // places.
    int at = 0;
    for (const json &step : story) {
        int found = Find(events, step, at);
        ASSERT_GE(found, 0) << "missing, or out of order: " << step.dump();
        at = found + 1;
    }
    // The story has already proved that a connect event exists, so the index is not -1. Only the
    // start of the address is compared, because the client's port differs from run to run.
    EXPECT_EQ(
        events[size_t(Find(events, {{"event", "connect"}}))]["address"].get<std::string>().rfind(
            "127.0.0.1:", 0),
        0u);
    // The raw text is searched rather than the parsed fields, so the password would be found under
    // whatever key it stood.
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("opensesame"), npos) << "the password is never written";
}

} // namespace
