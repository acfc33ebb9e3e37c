/*
 * Runs the game-code builtins that deal with clients, by number, the way a progs function would:
 * parameters go into the global slots, Call invokes the builtin, and the result is read from the
 * return slot, a client's message buffer, the command buffer or a log. Parameters stay set between
 * calls, so many tests change just one of them before calling again. Client(n) is entity n + 1,
 * since entity 0 is the world. The tests also share server globals such as realtime, server_static
 * and frag_log_file, and some put them back by hand.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "builtins_fixture.h"
#include "clients/server_static.h"
#include "common/event_log.h"
#include "common/file_system.h"
#include "common/info.h"
#include "console/command_buffer.h"
#include "console/cvar.h"
#include "console/frag_log.h"
#include "progs/builtins.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"
#include "support/server_process.h"
#include "sys/clock.h"

namespace
{

class ClientBuiltinsTest : public BuiltinsTest
{
  protected:
    void SetUp() override
    {
        BuiltinsTest::SetUp();
        StartLevel();
    }

    static std::vector<uint8_t> Message(int code, const std::string &text)
    {
        std::vector<uint8_t> out = {uint8_t(code)};
        std::vector<uint8_t> t = StringBytes(text);
        out.insert(out.end(), t.begin(), t.end());
        return out;
    }

    static std::string LogText(int buffer)
    {
        const msgbuf_t &b = server_static.log[buffer];
        // Clearing a buffer resets its size but need not wipe its bytes, so an empty one is
        // reported as "" without looking at data.
        return b.cursize ? std::string(reinterpret_cast<const char *>(b.data)) : "";
    }
};

TEST_F(ClientBuiltinsTest, StuffCommandSendsTextOrDropsOnAnExactDisconnect)
{
    client_record_t *c = Client(1);
    ParmE(0, EDICT_NUM(2));
    // Only this exact text, newline included, requests a drop, and then nothing is sent. Without
    // the newline, as below, it goes to the client as ordinary command text.
    ParmS(1, "disconnect\n");
    Call(21, 2);
    EXPECT_EQ(c->drop_requested, 1);
    EXPECT_EQ(c->channel.message.cursize, 0);

    c->drop_requested = 0;
    ParmS(1, "disconnect");
    Call(21, 2);
    EXPECT_EQ(c->drop_requested, 0);
    EXPECT_EQ(Bytes(c->channel.message), Message(server_command_text, "disconnect"));

    // Clients are entities 1 to 32, so 33 is the first one past them and sv.edicts, the world,
    // lies just before them.
    ParmE(0, EDICT_NUM(33));
    EXPECT_RUN_ERROR(Call(21, 2), "Parm 0 not a client");
    ParmE(0, sv.edicts);
    EXPECT_RUN_ERROR(Call(21, 2), "Parm 0 not a client");
}

TEST_F(ClientBuiltinsTest, SetSpawnParmsCopiesTheClientsSixteenValues)
{
    // The last client slot, entity 32, tests the upper edge of the client range.
    client_record_t *c = Client(31);
    // Gives 1, 11, 21 and so on up to 151: all different and none zero, so a shifted or missing
    // copy shows up.
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        c->spawn_parms[i] = float(i * 10 + 1);
    ParmE(0, EDICT_NUM(32));
    Call(78, 1);
    for (int i = 0; i < NUM_SPAWN_PARMS; i++)
        EXPECT_EQ(pr_globals[GLOBAL_SPAWN_PARM_1 + i].f, float(i * 10 + 1)) << i;
    EXPECT_EQ(pr_globals[GLOBAL_FORWARD_VECTOR].f, 0); // the slot after the parameters

    ParmE(0, EDICT_NUM(33));
    EXPECT_RUN_ERROR(Call(78, 1), "Entity is not a client");
}

TEST_F(ClientBuiltinsTest, LogFragRecordsTheKillInTheEventLog)
{
    Client(0);
    Client(1);
    const std::string directory = MakeTempDirectory("korvath-kills");
    // Points the game directory at a fresh temporary one, so that the event log is created there
    // and can be removed afterwards.
    std::snprintf(com_game_path, sizeof(com_game_path), "%s", directory.c_str());
    ::testing::internal::CaptureStdout();
    // Opens the event log; what the command prints is captured only to keep it out of the test
    // output.
    SV_Eventlog_f();
    ::testing::internal::GetCapturedStdout();
    ParmE(0, EDICT_NUM(2));
    ParmE(1, EDICT_NUM(1));
    Call(79, 2);
    // Closing comes before reading, so that the whole record is in the file by then.
    EventLog_Close();

    std::ifstream in(directory + "/events.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    nlohmann::json kill = nlohmann::json::parse(line);
    EXPECT_EQ(kill["event"], "kill");
    EXPECT_EQ(kill["killer"], "player2");
    EXPECT_EQ(kill["victim"], "player1");
    // No second line: one kill makes exactly one record.
    EXPECT_FALSE(std::getline(in, line));
    std::filesystem::remove_all(directory);
}

TEST_F(ClientBuiltinsTest, LogFragAddsALineToTheBufferAndTheOpenFile)
{
    Client(0);
    Client(1);
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Lends the temporary file to the frag log. The pointer is cleared before fclose, so no later
    // frag line is written to a closed file.
    frag_log_file = file;
    ParmE(0, EDICT_NUM(1));
    ParmE(1, EDICT_NUM(2));
    Call(79, 2);
    ParmE(0, EDICT_NUM(2));
    ParmE(1, EDICT_NUM(1));
    Call(79, 2);
    // Parameter 0 is still the second player, so a single entity that is not a client is enough to
    // suppress the line.
    ParmE(1, EDICT_NUM(40)); // not a client: nothing
    Call(79, 2);
    frag_log_file = nullptr;

    const std::string lines = "\\player1\\player2\\\n\\player2\\player1\\\n";
    // The sequence number's lowest bit selects the buffer: sequence 1 writes to log[1], and
    // sequence 2 to log[0].
    EXPECT_EQ(LogText(1), lines);
    std::rewind(file);
    char read[128] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof(read) - 1, file), lines.size()); // flushed at once
    EXPECT_EQ(std::string(read), lines);
    std::fclose(file);
}

TEST_F(ClientBuiltinsTest, FragLogSwapsOnlyWithDataAndAfterTheQuietPeriod)
{
    realtime = 5000;
    // With realtime at 5000 the quiet period is long over, so only the empty buffer can hold the
    // swap back.
    server_static.log_time = 0;
    EXPECT_EQ(CaptureOutput([] { SV_CheckFragLogSwap(); }), ""); // empty: no swap
    EXPECT_EQ(server_static.log_sequence, 1);

    SV_LogFragLine("a", "b");
    server_static.log_time = realtime - 600; // not more than 600 seconds
    SV_CheckFragLogSwap();
    EXPECT_EQ(server_static.log_sequence, 1);

    // One second past the limit: 600 is still too early, 601 swaps.
    server_static.log_time = realtime - 601;
    EXPECT_EQ(CaptureOutput([] { SV_CheckFragLogSwap(); }), "beginning fraglog sequence 2\n");
    EXPECT_EQ(server_static.log_sequence, 2);
    EXPECT_EQ(server_static.log_time, realtime);
    // The buffer for the new sequence starts out empty, while the finished one stays readable
    // until its turn comes again.
    EXPECT_EQ(server_static.log[0].cursize, 0);
    EXPECT_EQ(LogText(1), "\\a\\b\\\n"); // the completed sequence stays

    SV_LogFragLine("c", "d");
    EXPECT_EQ(LogText(0), "\\c\\d\\\n");
    // realtime is a global, so it is put back for the tests that follow.
    realtime = 0;
}

TEST_F(ClientBuiltinsTest, InfoKeyOfTheWorldClientsAndOtherEntities)
{
    Info_SetValue(server_static.info, "deathmatch", "1", MAX_SERVERINFO_STRING);
    // pf_local_info still points at this array when the test has returned, hence the static
    // storage.
    static char local[MAX_LOCALINFO_STRING] = "\\motd\\welcome\\deathmatch\\3";
    pf_local_info = local;
    client_record_t *c = Client(3);
    Info_SetValue(c->userinfo, "team", "red", MAX_USERINFO_STRING);
    c->channel.remote = net_address_t{{10, 1, 2, 3}, htons(27001)};
    // Two frames hold 0.05 and 0.07 seconds and the rest are marked -1, which leaves them out of
    // the average: 0.06 seconds, reported as 60 milliseconds.
    for (int i = 0; i < UPDATE_BACKUP; i++)
        c->frames[i].ping_time = i < 2 ? 0.05f + 0.02f * float(i) : -1;

    // For the world the server info comes first, so deathmatch is 1 and not the 3 of the local
    // info, which is asked only for keys not found there, such as motd. A client has no such
    // fallback, ip comes without the port, and an entity that is no client gives an empty string.
    struct Case {
        edict_t *e;
        const char *key;
        const char *value;
    } cases[] = {
        {sv.edicts, "deathmatch", "1"},   {sv.edicts, "motd", "welcome"},
        {sv.edicts, "none", ""},          {EDICT_NUM(4), "team", "red"},
        {EDICT_NUM(4), "ip", "10.1.2.3"}, {EDICT_NUM(4), "ping", "60"},
        {EDICT_NUM(4), "motd", ""},       {EDICT_NUM(40), "deathmatch", ""},
    };
    for (const Case &k : cases) {
        ParmE(0, k.e);
        ParmS(1, k.key);
        Call(80, 2);
        EXPECT_EQ(ReturnS(), k.value) << NUM_FOR_EDICT(k.e) << " " << k.key;
    }

    // With no usable frame left there is nothing to average, and the ping reads 9999.
    for (client_frame_t &f : c->frames)
        f.ping_time = -1;
    ParmE(0, EDICT_NUM(4));
    ParmS(1, "ping");
    Call(80, 2);
    EXPECT_EQ(ReturnS(), "9999");
}

TEST_F(ClientBuiltinsTest, LightStyleReachesSpawnedClientsOnlyWhileActive)
{
    client_record_t *spawned = Client(0);
    client_record_t *connecting = Client(1, CLIENT_CONNECTED);
    ParmF(0, 5);
    ParmS(1, "abcz");
    Call(35, 2); // loading: the table only
    EXPECT_STREQ(sv.lightstyles[5], "abcz");
    EXPECT_EQ(spawned->channel.message.cursize, 0);

    // Once the level is active a change is also sent, but only to spawned clients; the connecting
    // one still gets nothing.
    sv.state = ss_active;
    ParmF(0, 63);
    ParmS(1, "m");
    Call(35, 2);
    EXPECT_EQ(Bytes(spawned->channel.message),
              (std::vector<uint8_t>{server_light_style, 63, 'm', 0}));
    EXPECT_EQ(connecting->channel.message.cursize, 0);

    // Valid styles run from 0 to 63, so 64 and -1 are the nearest values outside on either side.
    ParmF(0, 64);
    EXPECT_RUN_ERROR(Call(35, 2), "PF_light_style: bad style 64");
    ParmF(0, -1);
    EXPECT_RUN_ERROR(Call(35, 2), "PF_light_style: bad style -1");
}

TEST_F(ClientBuiltinsTest, ChangeLevelQueuesOneMapCommandPerLevel)
{
    server_static.spawn_count = 3;
    ParmS(0, "e1m2");
    Call(70, 1);
    // A second change within the same spawn count is ignored, so e1m3 does not reach the buffer
    // yet.
    ParmS(0, "e1m3");
    Call(70, 1);
    auto queued = [] {
        return std::string(reinterpret_cast<const char *>(command_buffer.data),
                           size_t(command_buffer.cursize));
    };
    EXPECT_EQ(queued(), "map e1m2\n");
    // A new spawn count stands for a new level and allows one more command; the parameter still
    // holds e1m3.
    server_static.spawn_count = 4;
    Call(70, 1);
    EXPECT_EQ(queued(), "map e1m2\nmap e1m3\n");
}

TEST_F(ClientBuiltinsTest, ConsoleVariablesAndCommandText)
{
    // Registration keeps a pointer to the variable, as the changed skill.value below shows, so it
    // has to outlive the test.
    static cvar_t skill = CVAR("skill", "1", 0, 0);
    Cvar_RegisterVariable(&skill);
    ParmS(0, "skill");
    Call(45, 1);
    EXPECT_EQ(ReturnF(), 1);
    // The new value is passed as text and parsed on setting; 2.5 has an exact float form, so
    // comparing for equality works.
    ParmS(1, "2.5");
    Call(72, 2);
    EXPECT_EQ(skill.value, 2.5f);
    Call(45, 1);
    EXPECT_EQ(ReturnF(), 2.5f);
    ParmS(0, "no_such_variable");
    Call(45, 1);
    EXPECT_EQ(ReturnF(), 0);

    // The text is queued exactly as given, so the caller supplies the newline that ends the
    // command.
    ParmS(0, "echo hi\n");
    Call(46, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(command_buffer.data),
                          size_t(command_buffer.cursize)),
              "echo hi\n");
}

} // namespace
