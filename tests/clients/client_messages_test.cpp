// Reading client datagrams: moves with their check byte and lost-command
// refill, the split of long commands, touches, the end check, and every kind
// of malformed datagram costing only its sender the connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <random>

#include "client_fixture.h"
#include "clients/client_messages.h"
#include "clients/client_move.h"
#include "clients/current_client.h"
#include "clients/move_budget.h"
#include "clients/server_static.h"
#include "common/checksum.h"
#include "common/wire.h"
#include "console/cvar.h"
#include "net/channel.h"
#include "net/connectionless.h"
#include "net/net_packet.h"
#include "net/verification.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"
#include "support/key_files.h"
#include "sys/clock.h"
#include "world/physics.h"
#include "world/player_move.h"
#include "world/world.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{

// A client payload written with the message writers.
class Payload
{
  public:
    // The buffer writes into this object's own `store_`. A member-wise copy still has a buffer
    // pointing at the source's bytes, so a copied payload can be read through Bytes() but must not
    // be appended to.
    Payload() { SZ_Init(&buffer_, store_, sizeof(store_), false); }
    Payload &Byte(int c)
    {
        MSG_WriteByte(&buffer_, c);
        return *this;
    }
    Payload &Short(int c)
    {
        MSG_WriteShort(&buffer_, c);
        return *this;
    }
    Payload &Coord(float f)
    {
        MSG_WriteCoord(&buffer_, f);
        return *this;
    }
    // Appends the raw characters with no terminator, unlike Command(), so the tests can build
    // texts that lack their end and messages cut at any byte.
    Payload &Text(const std::string &s)
    {
        SZ_Write(&buffer_, s.data(), int(s.size()));
        return *this;
    }
    Payload &Command(const char *text)
    {
        Byte(client_command);
        MSG_WriteString(&buffer_, text);
        return *this;
    }
    Payload &Mark()
    {
        // The position is taken before the mark byte is written, so the mark itself belongs to the
        // checked bytes: Mark().Byte(client_nop).Checked() covers 2 bytes, not 1.
        mark_ = buffer_.cursize;
        return Byte(client_check_mark);
    }
    // Check values over the bytes from the mark (or none without one), as a
    // verified client computes them.
    Payload &Checked()
    {
        // Counted before Values() appends anything, so the check values do not cover themselves.
        int count = mark_ < 0 ? 0 : buffer_.cursize - mark_;
        uint32_t hash = Verify_DatagramHash(store_ + (mark_ < 0 ? 0 : mark_), count);
        // The message has room for 16 bits, so the low half of the hash is sent as a signed short:
        // a hash ending in 0xABCD goes out as -21555.
        return Values(count, int(int16_t(hash & 0xffff)));
    }
    // Values whose expected value is off by one.
    Payload &WronglyChecked()
    {
        // Needs a Mark() before it: there is no fallback here for a `mark_` of -1, as there is in
        // Checked().
        int count = buffer_.cursize - mark_;
        uint32_t hash = Verify_DatagramHash(store_ + mark_, count);
        // The mask wraps 0xffff + 1 to 0, so the value stays in 16 bits and still differs from the
        // right one.
        return Values(count, int(int16_t((hash + 1) & 0xffff)));
    }
    // Takes both numbers as given, so a test can send a count or an expected value that does not
    // fit the datagram. The message is 5 bytes long: its code and two shorts.
    Payload &Values(int count, int expected)
    {
        return Byte(client_check_values).Short(count).Short(expected);
    }
    // A move message whose check byte is right for the sequence number (or off by `spoil`).
    Payload &Move(int sequence, const move_command_t commands[3], int loss = 0, int spoil = 0)
    {
        Byte(client_move);
        // Remembers where the check byte goes. It can be worked out only once the bytes after it
        // are written, so a 0 holds its place until then.
        int check_at = buffer_.cursize;
        Byte(0).Byte(loss);
        move_command_t zero{};
        // The three commands form a chain, oldest first: the first is a delta from an all-zero
        // command and each later one from the command before it. Reading them needs the same order
        // and the same starting point.
        MSG_WriteDeltaMove(&buffer_, &zero, &commands[0]);
        MSG_WriteDeltaMove(&buffer_, &commands[0], &commands[1]);
        MSG_WriteDeltaMove(&buffer_, &commands[1], &commands[2]);
        // The check byte covers everything after itself, from the loss byte to the end of the last
        // delta, together with the sequence number. With `spoil` at 1 the cast wraps 255 to 0, so
        // the result is wrong for every value.
        store_[check_at] = uint8_t(
            COM_MoveCheckByte(store_ + check_at + 1, buffer_.cursize - check_at - 1, sequence) +
            spoil);
        return *this;
    }
    std::string Bytes() const
    {
        // Built with an explicit length because payloads contain zero bytes, which would end a
        // string made from a plain pointer.
        return std::string(reinterpret_cast<const char *>(store_), size_t(buffer_.cursize));
    }

  private:
    // -1 stands for no mark yet; 0 is a real position, that of a mark opening the payload.
    int mark_ = -1;
    msgbuf_t buffer_;
    uint8_t store_[2048];
};

// Every field not named here stays zero, view angles included. The duration is stored in a byte,
// so 255 ms is the longest command a test can ask for.
move_command_t Walk(int msec, int forward = 0, int buttons = 0, int impulse = 0)
{
    move_command_t c{};
    c.msec = uint8_t(msec);
    c.forward_move = int16_t(forward);
    c.buttons = uint8_t(buttons);
    c.impulse = uint8_t(impulse);
    return c;
}

// Two spawned players, bob sending and ann looking on, with a loaded key file. Deliver() hands
// payloads straight to the reader, so the tests themselves set what the channel would have found
// out: the sequence number and the count of lost datagrams.
class ClientMessages : public ClientTest
{
  protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        client = Admit("\\name\\bob", 1);
        other = Admit("\\name\\ann", 2);
        ASSERT_NE(client, nullptr);
        Enter(client, -400, 0, 24);
        Enter(other, -200, 0, 24);
        // The check byte of a move depends on the sequence number, so the channel has to show the
        // same number that the payloads are built with.
        client->channel.in_sequence = sequence;
        chan_packets_lost = 0;
        // Real key material, so that the end check has its own constants.
        std::string key_file = base_dir + "/keys.txt";
        Test_WriteKeyFile(key_file, Test_FreshKeys());
        CaptureOutput([&] { Verify_LoadKeyFile(key_file.c_str()); });
        ASSERT_TRUE(Verify_HaveKeys());
    }
    // The loss count and the loaded keys are global and outlive the fixture object, so they are
    // put back before the base class takes down the rest.
    void TearDown() override
    {
        chan_packets_lost = 0;
        Verify_Reset();
        ClientTest::TearDown();
    }
    // A spawned player standing on the west room's floor.
    void Enter(client_record_t *c, float x, float y, float z)
    {
        c->state = CLIENT_SPAWNED;
        c->max_speed = 320;
        c->ent_gravity = 1;
        edict_t *e = c->edict;
        float values[][3] = {{x, y, z}, {-16, -16, -24}, {16, 16, 32}};
        // 12 bytes are the three floats of one vector.
        memcpy(ED_Vector(e, FIELD_ORIGIN), values[0], 12);
        memcpy(ED_Vector(e, FIELD_MINS), values[1], 12);
        memcpy(ED_Vector(e, FIELD_MAXS), values[2], 12);
        ED_Float(e, FIELD_SOLID) = SOLID_SLIDEBOX;
        ED_Float(e, FIELD_MOVE_TYPE) = MOVETYPE_WALK;
        ED_Float(e, FIELD_HEALTH) = 100;
        // Linked last, because the entity's bounds in the world come from the origin, mins and
        // maxs set above.
        SV_LinkEntity(e, false);
    }
    // The payload after a channel header, read as the channel leaves it.
    std::string Deliver(const Payload &payload, client_record_t *to = nullptr)
    {
        to = to ? to : client;
        // The header bytes are zeros and are stepped over by the read position below, so nothing
        // in them takes effect. What the tests set in the channel and in `chan_packets_lost` is
        // therefore what the reader sees.
        LoadPacket(std::string(CHANNEL_CLIENT_HEADER, '\0') + payload.Bytes());
        msg_read_count = CHANNEL_CLIENT_HEADER;
        // Returns the console output of the read, which many tests compare in full to show that
        // nothing else was printed.
        return CaptureOutput([to] { SV_ReadClientMessage(to); });
    }
    // A move of three commands and a passing end check.
    Payload CheckedMove(const move_command_t commands[3])
    {
        Payload p;
        p.Mark().Move(sequence, commands).Checked();
        return p;
    }
    // Points into the entity itself, so it shows the current position each time it is read. Copy
    // the value to compare before and after a move.
    float *Origin(client_record_t *c) { return ED_Vector(c->edict, FIELD_ORIGIN); }

    const int sequence = 5;
    client_record_t *client = nullptr;
    client_record_t *other = nullptr;
};

TEST_F(ClientMessages, AMoveRunsThePlayerBetweenItsThinkFunctions)
{
    // With nothing lost, only the third command runs. Its 30 ms are the 0.03 s expected below; the
    // two 10 ms commands in front of it would show up as a longer time and more think calls.
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(30, 400, 1)};
    commands[2].angles[1] = 90;
    Payload p;
    p.Mark().Move(sequence, commands, 17).Checked();
    EXPECT_EQ(Deliver(p), "");
    EXPECT_EQ(client->state, CLIENT_SPAWNED);
    EXPECT_EQ(Global("pre_thinks"), 1.0f);
    EXPECT_EQ(Global("post_thinks"), 1.0f);
    EXPECT_FLOAT_EQ(Global("frame_times"), 0.03f);
    EXPECT_EQ(client->loss_percent, 17);
    EXPECT_EQ(client->last_move.msec, 30);
    EXPECT_EQ(client->last_move.buttons, 0) << "the buttons of the repeated move are cleared";
    // The button press still reached the player's entity; it is cleared only in the copy kept for
    // repeating.
    EXPECT_EQ(ED_Float(client->edict, FIELD_BUTTON_0), 1.0f);
    EXPECT_EQ(ED_Vector(client->edict, FIELD_VIEW_ANGLE)[1], 90.0f);
    EXPECT_EQ(ED_Vector(client->edict, FIELD_ANGLES)[1], 90.0f);
    EXPECT_GT(Origin(client)[1], 0.0f) << "walked towards yaw 90";
    EXPECT_TRUE(int(ED_Float(client->edict, FIELD_FLAGS)) & FLAG_ONGROUND);
    EXPECT_EQ(ED_Int(client->edict, FIELD_GROUND_ENTITY), REF_FROM_EDICT(EDICT_NUM(0)));
}

// Lost datagrams are made up from the copies each move carries, and with
// the last command beyond those, unless too many were lost.
TEST_F(ClientMessages, LostCommandsAreRefilled)
{
    // Up to 19 lost datagrams, each one is made up by one more run: 5 lost gives three repeats of
    // the last move, the oldest, the older and the newest, 6 in all. From 20 on only the newest
    // command runs.
    struct Case {
        int lost;
        float runs;
    } cases[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {19, 20}, {20, 1}, {50, 1}};
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(10)};
    for (const Case &c : cases) {
        // The counter runs on through all the cases, so each one is judged by the difference.
        float before = Global("pre_thinks");
        chan_packets_lost = c.lost;
        Deliver(CheckedMove(commands));
        EXPECT_EQ(Global("pre_thinks") - before, c.runs) << c.lost << " lost";
    }
}

// Which commands the refill runs, in order: each command carries its own
// impulse, which the pre-think function appends as a digit to `order`. The
// move before carries 4 as its newest, so the repeated last move shows as 4;
// the oldest, older and newest commands of the datagram are 1, 2 and 3.
TEST_F(ClientMessages, TheRefillRunsTheLastMoveThenTheOldestThenTheOlder)
{
    // The digits read in running order. With 5 lost, 444123 is the last move three times, then 1,
    // 2 and 3: the repeats number the losses minus the two copies in the datagram. Six digits
    // still fit a float exactly.
    struct Case {
        int lost;
        float order;
    } cases[] = {{0, 3}, {1, 23}, {2, 123}, {3, 4123}, {4, 44123}, {5, 444123}, {20, 3}, {25, 3}};
    // 7 and 8 sit in the older places of the earlier datagram and must not turn up in any expected
    // order, since just the newest command is kept as the last move.
    const move_command_t before[3] = {Walk(10, 0, 0, 7), Walk(10, 0, 0, 8), Walk(10, 0, 0, 4)};
    const move_command_t commands[3] = {Walk(10, 0, 0, 1), Walk(10, 0, 0, 2), Walk(10, 0, 0, 3)};
    const int order = ED_FindGlobal("order")->ofs;
    for (const Case &c : cases) {
        // The earlier datagram is delivered without loss so that it runs its newest command alone
        // and leaves that as the last move. `order` is cleared after it, so the digits belong to
        // the second datagram.
        chan_packets_lost = 0;
        Deliver(CheckedMove(before));
        PR_GlobalFloat(order) = 0;
        chan_packets_lost = c.lost;
        Deliver(CheckedMove(commands));
        EXPECT_EQ(PR_GlobalFloat(order), c.order) << c.lost << " lost";
    }
}

int Occurrences(const std::string &text, const std::string &what)
{
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// A client that skips 19 sequence numbers per datagram with 255 ms commands
// asks for 5.1 s of movement in each. Over one second of real time it runs
// no more than the budget's burst and its rate allow, and walks no further
// than its own speed takes it in that time; the operator hears of it once.
TEST_F(ClientMessages, MovesCannotRunFasterThanTimePasses)
{
    // Starts further west than the fixture does, to leave room for more than a second of walking
    // at 320 units a second.
    Enter(client, -760, 0, 24);
    SV_StartMoveBudget(client);
    // Already at full speed, so no time goes into accelerating and the distance can be held
    // against the time run.
    ED_Vector(client->edict, FIELD_VELOCITY)[0] = 320;
    move_command_t commands[3] = {Walk(255, 400), Walk(255, 400), Walk(255, 400)};
    const float start = Origin(client)[0];
    std::string out;
    for (int i = 0; i < 10; i++) {
        // Ten steps of 0.1 s make the one second that the limits below are worked out for.
        realtime += 0.1;
        chan_packets_lost = 19;
        out += Deliver(CheckedMove(commands));
    }
    // The burst available at the start, plus what one second of real time refills at a rate
    // slightly above real time.
    const double allowed = MOVE_BUDGET_BURST + 1.0 * (1 + MOVE_BUDGET_SLACK);
    EXPECT_LE(Global("frame_times"), allowed + 1e-4);
    EXPECT_GT(Global("frame_times"), 1.0) << "at least the real time passed is run";
    const float moved = Origin(client)[0] - start;
    EXPECT_LE(moved, client->max_speed * allowed);
    EXPECT_GT(moved, client->max_speed * 1.0);
    // The overrun goes on through many datagrams but is reported once, not once for each of them.
    EXPECT_EQ(Occurrences(out, "bob is moving faster than time passes\n"), 1) << out;
    EXPECT_EQ(client->state, CLIENT_SPAWNED);

    // Back within the allowance, a second overrun is a new episode.
    realtime += 2 * MOVE_BUDGET_BURST;
    // `chan_packets_lost` is still 19 from the loop, so this datagram again asks for 5.1 s and
    // overruns the refilled budget.
    out = Deliver(CheckedMove(commands));
    EXPECT_EQ(Occurrences(out, "bob is moving faster than time passes\n"), 1) << out;
}

// What the budget cuts: the command that meets it runs for what is left,
// the ones after it not at all, and the next datagram's real time lets the
// client move again.
TEST_F(ClientMessages, ACommandOverTheBudgetRunsForWhatIsLeft)
{
    SV_StartMoveBudget(client);
    // Set by hand, and with `realtime` standing still nothing is refilled before the delivery. Two
    // lost datagrams make all three commands run: 10 ms leave 15, the next command gets those 15
    // of its 20 ms, and the third finds nothing.
    client->move_budget = 0.025;
    move_command_t commands[3] = {Walk(10), Walk(20), Walk(20)};
    chan_packets_lost = 2;
    std::string out = Deliver(CheckedMove(commands));
    EXPECT_EQ(Global("pre_thinks"), 2.0f) << "10 ms, then 15 of 20, then nothing";
    EXPECT_NEAR(Global("frame_times"), 0.025, 1e-6);
    EXPECT_EQ(out, "bob is moving faster than time passes\n");

    // 20 ms of real time refill 22 ms of budget, enough for the newest command's 20 ms. Without
    // loss that is the one command to run, so it runs whole.
    realtime += 0.02;
    chan_packets_lost = 0;
    Deliver(CheckedMove(commands));
    EXPECT_NEAR(Global("frame_times"), 0.025 + 0.02, 1e-6) << "0.022 s refilled, 20 ms run";
}

// Honest clients never meet the budget: 77 commands a second behind 20%
// loss (each gap refilled), and a server frame that stalls for 300 ms with
// the datagrams of that time arriving together.
TEST_F(ClientMessages, HonestClientsRunEveryCommandWhole)
{
    SV_StartMoveBudget(client);
    move_command_t commands[3] = {Walk(13), Walk(13), Walk(13)};
    // A fixed seed gives the same pattern of losses on every run, as the standard defines this
    // generator's output exactly.
    std::mt19937 random(7);
    std::string out;
    double expected = 0;
    int lost = 0;
    // Three seconds of play at 77 datagrams a second.
    for (int datagram = 0; datagram < 3 * 77; datagram++) {
        realtime += 1.0 / 77;
        if (datagram == 100) realtime += 0.3; // the stall; 23 datagrams wait
        // Takes back the step added above, so the clock stands still for 23 datagrams. They hold
        // 23/77 s, about 0.299 s of movement, nearly the 0.3 s that the stall added at once.
        if (datagram > 100 && datagram <= 123) realtime -= 1.0 / 77;
        if (random() % 5 == 0) {
            // Losses add up until a datagram gets through. That one reports the whole gap and runs
            // 13 ms for itself and for each one missing.
            lost++;
            continue;
        }
        chan_packets_lost = lost;
        out += Deliver(CheckedMove(commands));
        expected += 0.013 * (1 + lost);
        lost = 0;
    }
    EXPECT_NEAR(Global("frame_times"), expected, 1e-3);
    // Not even one overrun may be reported, so the stall and the refilled gaps both have to fit
    // within the burst.
    EXPECT_EQ(out, "");
}

TEST_F(ClientMessages, LongCommandsRunInPiecesOfAtMost50ms)
{
    // The figures are those of halving in whole milliseconds until a piece is at most 50. 51 gives
    // two of 25 and loses 1 ms; 120 gives 60, then four of 30; 255 gives 127, 63, then eight of
    // 31, which is 248 ms.
    struct Case {
        int msec;
        float pieces;
        float seconds;
    } cases[] = {{50, 1, 0.05f}, {51, 2, 0.05f}, {101, 2, 0.1f}, {120, 4, 0.12f}, {255, 8, 0.248f}};
    for (const Case &c : cases) {
        float runs = Global("pre_thinks"), seconds = Global("frame_times");
        // SV_RunMove() is called directly here, so the setup and the current client and player
        // that a datagram's reader would provide are set by hand.
        SV_BeginMoves();
        sv_client = client;
        sv_player = client->edict;
        move_command_t command = Walk(c.msec, 0, 0, 5);
        CaptureOutput([&] { SV_RunMove(&command); });
        EXPECT_EQ(Global("pre_thinks") - runs, c.pieces) << c.msec;
        EXPECT_NEAR(Global("frame_times") - seconds, c.seconds, 1e-5) << c.msec;
    }
    // Five cases with impulse 5 add up to 25. Were it passed on to every piece, the split commands
    // would add more.
    EXPECT_EQ(Global("impulses"), 5.0f * 5) << "the impulse acts in the first piece only";
}

// A think asked for 0.02 s after the pre-think falls inside a command of
// 30 ms and outside one of 10 ms, whatever time step the last physics frame
// left behind.
TEST_F(ClientMessages, ThinksFallInsideTheCommandsOwnDuration)
{
    pr_globals[ED_FindGlobal("think_step")->ofs].f = 0.02f;
    // The leftover physics step is chosen to mislead: 0.05 s would let the 0.02 s think into a 10
    // ms command, and 0.01 s would keep it out of a 30 ms one. Thinks that follow the command's
    // own duration give 0 and 100.
    struct Case {
        int msec;
        double physics_frame_time;
        float thinks;
    } cases[] = {{10, 0.05, 0}, {30, 0.01, 100}};
    for (const Case &c : cases) {
        float before = Global("player_thinks");
        move_command_t commands[3] = {Walk(c.msec), Walk(c.msec), Walk(c.msec)};
        for (int i = 0; i < 100; i++) {
            // Real time advances by exactly the command's length, so the move budget has no reason
            // to shorten it.
            realtime += c.msec * 0.001;
            // Set again before every delivery, so each command starts with the misleading step
            // whatever the one before it left there.
            host_frame_time = c.physics_frame_time;
            Deliver(CheckedMove(commands));
        }
        EXPECT_EQ(Global("player_thinks") - before, c.thinks) << c.msec << " ms";
    }
}

TEST_F(ClientMessages, AWrongCheckByteDiscardsTheRestOfTheDatagramOnly)
{
    Cvar_Set("developer", "1");
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(10)};
    Payload p;
    // The move's check byte is off by one. The drop command behind it would visibly end the
    // connection if the reader went on past the failed move.
    p.Move(sequence, commands, 0, 1).Command("drop").Values(0, 1);
    std::string out = Deliver(p);
    Cvar_Set("developer", "0");
    EXPECT_THAT(out, HasSubstr("Failed command checksum for bob(5) ("));
    EXPECT_EQ(Global("pre_thinks"), 0.0f);
    EXPECT_EQ(client->state, CLIENT_SPAWNED) << "neither the drop nor the end check ran";
}

TEST_F(ClientMessages, MovesOfAClientStillSigningOnAreReadButNotRun)
{
    client->state = CLIENT_CONNECTED;
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(10)};
    Payload p;
    // No mark and no check values. A spawned client would be dropped for this, as the EndCheck
    // test shows, but here the move is not run.
    p.Move(sequence, commands, 9);
    Deliver(p);
    EXPECT_EQ(client->state, CLIENT_CONNECTED) << "no end check values needed";
    EXPECT_EQ(client->loss_percent, 9);
    EXPECT_EQ(Global("pre_thinks"), 0.0f);
}

TEST_F(ClientMessages, WhilePausedNothingRunsButTheLastMoveFollows)
{
    sv.paused = 1;
    // The newest command stands out by its 42 ms and its pressed button, so the test can tell that
    // this one became the last move and that its buttons were cleared even though it did not run.
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(42, 0, 2)};
    Deliver(CheckedMove(commands));
    EXPECT_EQ(Global("pre_thinks"), 0.0f);
    EXPECT_EQ(client->last_move.msec, 42);
    EXPECT_EQ(client->last_move.buttons, 0);
}

TEST_F(ClientMessages, ASecondMoveEndsTheDatagram)
{
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(10)};
    Payload p;
    // The first move is complete with its check values, so the datagram passes even though reading
    // stops at the second move. The drop command behind that is not reached.
    p.Mark().Move(sequence, commands).Checked().Move(sequence, commands).Command("drop");
    Deliver(p);
    EXPECT_EQ(Global("pre_thinks"), 1.0f);
    EXPECT_EQ(client->state, CLIENT_SPAWNED);

    client->state = CLIENT_CONNECTED; // a move that is not run needs no check
    Deliver(Payload().Move(sequence, commands).Move(sequence, commands));
    EXPECT_EQ(client->state, CLIENT_CONNECTED);
}

TEST_F(ClientMessages, ASecondMoveDoesNotTakeARunMovePastTheEndCheck)
{
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(10)};
    // The mark and check values come after the second move, where reading has already stopped. The
    // first move has run by then, so the end check finds a run move without values and fails.
    Deliver(Payload().Move(sequence, commands).Move(sequence, commands).Mark().Checked());
    EXPECT_EQ(Global("pre_thinks"), 1.0f);
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
    EXPECT_THAT(Reliable(client), HasSubstr("detected as hacked"));
}

TEST_F(ClientMessages, EndCheck)
{
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(10)};
    struct Case {
        const char *what;
        Payload payload;
        bool passes;
    };
    // The payloads are copied into the vector and from there on only read, never extended.
    std::vector<Case> cases;
    cases.push_back({"nothing to check", Payload().Byte(client_nop), true});
    uint32_t no_bytes = Verify_DatagramHash(nullptr, 0);
    uint32_t negative = Verify_DatagramHash(nullptr, -3);
    cases.push_back({"values over the mark", Payload().Mark().Byte(client_nop).Checked(), true});
    // Without a mark no bytes are hashed, so the expected value is that of an empty datagram and
    // the count of 5 plays no part.
    cases.push_back({"values without a mark", Payload().Values(5, int(no_bytes)), true});
    cases.push_back({"a negative count", Payload().Mark().Values(-3, int(negative)), true});
    cases.push_back({"a wrong expected value", Payload().Mark().Byte(1).WronglyChecked(), false});
    // From the mark to the end there are 6 bytes: the mark, the code of the values and two shorts.
    // A count of 7 reaches one byte past them.
    cases.push_back({"a count past the datagram", Payload().Mark().Values(7, 0), false});
    cases.push_back({"a move without mark or values", Payload().Move(sequence, commands), false});
    cases.push_back({"a move without values", Payload().Mark().Move(sequence, commands), false});
    // Checked() without a mark sends the right value for no bytes, so the values themselves agree.
    // It still fails, because a move that ran needs the mark as well.
    cases.push_back({"a move without a mark", Payload().Move(sequence, commands).Checked(), false});
    cases.push_back({"a checked move", CheckedMove(commands), true});
    for (Case &c : cases) {
        // A failed case leaves the client dropped, and its text in the reliable stream. Both are
        // reset so that each case is judged by its own datagram.
        Enter(client, -400, 0, 24);
        SZ_Clear(&client->channel.message);
        Deliver(c.payload);
        EXPECT_EQ(client->state == CLIENT_SPAWNED, c.passes) << c.what;
        if (!c.passes) {
            EXPECT_THAT(Reliable(client),
                        HasSubstr("Your client has been detected as hacked, if this is incorrect "
                                  "please send a bugreport to the operator of this server\n"))
                << c.what;
        }
    }
}

TEST_F(ClientMessages, TheContactOfTheHackedTextIsASetting)
{
    Cvar_Set("sv_contact", "admin@example.org");
    Deliver(Payload().Mark().WronglyChecked());
    // The line break right after the contact shows that it replaces the whole of the default
    // wording and is not added to it.
    EXPECT_THAT(Reliable(client), HasSubstr("please send a bugreport to admin@example.org\n"));
}

// Every malformed datagram costs its sender the connection with a line
// saying why, and nobody else anything.
TEST_F(ClientMessages, MalformedDatagramsDropOnlyTheirSender)
{
    const std::string badread = "SV_ReadClientMessage: badread\n";
    const std::string unknown = "SV_ReadClientMessage: unknown command char\n";
    // Strings holding zero bytes are given with their length, or they would end at the first one.
    // Sizes are shorts with the low byte first: `\x10\x00` announces 16 bytes where 3 follow, and
    // `\xff\xff` is -1. The check values hold a count but no expected value.
    struct Case {
        const char *what;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"code 0", std::string(1, '\0'), unknown},
        {"code 2", "\x02", unknown},
        {"code 10", "\x0a", unknown},
        {"code 255", "\xff", unknown},
        {"a text without its end",
         "\x04"
         "xyzzy",
         badread},
        {"a delta without its byte", "\x05", badread},
        {"a position cut short", std::string("\x06\x01\x00\x02", 4), badread},
        {"an upload longer than the datagram",
         std::string("\x07\x10\x00\x32"
                     "abc",
                     7),
         badread},
        {"an upload of negative size", std::string("\x07\xff\xff\x32", 4), badread},
        {"check values cut short", std::string("\x09\x01\x00", 3), badread},
    };
    for (const Case &c : cases) {
        Enter(client, -400, 0, 24);
        // The name is set again along with the state, since the expected line quotes it and the
        // case before ended in a drop.
        strcpy(client->name, "bob");
        std::string out = Deliver(Payload().Text(c.bytes));
        // Compared in full, so exactly one reason and one removal are printed and nothing about
        // the other client.
        EXPECT_EQ(out, c.line + "Client bob removed\n") << c.what;
        EXPECT_EQ(client->state, CLIENT_ZOMBIE) << c.what;
        EXPECT_EQ(other->state, CLIENT_SPAWNED) << c.what;
    }
}

// A move cut short is judged by its check byte before anything else: a
// wrong one ends the datagram and the client stays; a right one runs what
// was read, and the next read finds the datagram's end passed.
TEST_F(ClientMessages, AMoveCutShortIsCheckedFirst)
{
    Cvar_Set("developer", "1");
    move_command_t commands[3] = {Walk(10), Walk(10), Walk(10, 400)};
    std::string move = Payload().Move(sequence, commands, 23).Bytes();
    // One byte short, but still carrying the check byte of the whole move, which therefore does
    // not match what is left.
    std::string cut = move.substr(0, move.size() - 1);
    // The first three bytes of a move are its code, its check byte and its loss figure, so cutting
    // there still delivers the 23. With the code alone there is no loss figure to read and the 31
    // set before the delivery stays.
    struct Case {
        const char *what;
        std::string bytes;
        int loss;
    } wrong[] = {{"a move cut short", cut, 23},
                 {"a move cut after its loss figure", move.substr(0, 3), 23},
                 {"a move cut after its code", "\x03", 31}};
    for (const Case &c : wrong) {
        client->loss_percent = 31;
        std::string out = Deliver(Payload().Text(c.bytes));
        EXPECT_THAT(out, HasSubstr("Failed command checksum for bob(5) (")) << c.what;
        EXPECT_THAT(out, Not(HasSubstr("badread"))) << c.what;
        EXPECT_EQ(client->state, CLIENT_SPAWNED) << c.what;
        EXPECT_EQ(client->loss_percent, c.loss) << c.what;
        EXPECT_EQ(Global("pre_thinks"), 0.0f) << c.what;
    }

    // Byte 0 is the code and byte 1 the check byte, so the covered part starts at byte 2. Worked
    // out anew for the shortened move, it lets the commands run, and the missing byte is noticed
    // afterwards.
    cut[1] = char(COM_MoveCheckByte(reinterpret_cast<const uint8_t *>(cut.data()) + 2,
                                    int(cut.size()) - 2, sequence));
    std::string out = Deliver(Payload().Text(cut));
    Cvar_Set("developer", "0");
    EXPECT_GT(Global("pre_thinks"), 0.0f) << "the commands as read ran";
    EXPECT_EQ(out, "SV_ReadClientMessage: badread\nClient bob removed\n");
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
}

TEST_F(ClientMessages, ATextWithoutItsEndRunsBeforeTheClientIsDropped)
{
    std::string out = Deliver(Payload().Text("\x04xyzzy"));
    // The text is carried out as far as it was read, and its reply is in the stream before the
    // missing end drops the client.
    EXPECT_THAT(Reliable(client), HasSubstr("Bad user command: xyzzy\n"));
    EXPECT_EQ(out, "SV_ReadClientMessage: badread\nClient bob removed\n");
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);

    Enter(client, -400, 0, 24);
    strcpy(client->name, "bob");
    // Two literals, because `d` is a hex digit: written as one, the escape would take it in and
    // the code would no longer be 4.
    out = Deliver(Payload().Text("\x04"
                                 "drop"));
    // The missing end would also be a reason to drop this client, but it is already gone by then,
    // so no badread line follows.
    EXPECT_EQ(out, "bob dropped\nClient bob removed\n") << "dropped once, by its own command";
}

TEST_F(ClientMessages, AFloodOfTextCommandsOverflowsOnlyThatClientsStream)
{
    // 250 commands of 5 bytes each, code, three letters and terminator, take 1250 bytes and fit
    // the payload's 2048. What overflows is the stream of replies, not the datagram.
    Payload p;
    for (int i = 0; i < 250; i++)
        p.Command("new");
    client->state = CLIENT_CONNECTED;
    Deliver(p);
    // The overflow is only noted here; reading the datagram does not itself end the connection.
    EXPECT_TRUE(client->channel.message.overflowed) << "dropped as overflowed at its next send";
    EXPECT_FALSE(other->channel.message.overflowed);
}

TEST_F(ClientMessages, TextCommandsDeltaRequestsAndUploadsAreRead)
{
    EXPECT_EQ(client->delta_sequence, 0);
    Payload p;
    // The size of 3 has to be honoured for the rest to be understood: a reader that did not step
    // over `abc` would take the letter a for a command code. The delta request and the command
    // behind it show that it went on at the right byte.
    p.Byte(client_upload)
        .Short(3)
        .Byte(50)
        .Text("abc")
        .Byte(client_delta)
        .Byte(17)
        .Command("xyzzy");
    Deliver(p);
    EXPECT_EQ(client->delta_sequence, 17) << "read after the upload's block";
    EXPECT_THAT(Reliable(client), HasSubstr("Bad user command: xyzzy\n"));

    Deliver(Payload().Byte(client_nop));
    // The request holds for one datagram. The 17 from the one before must not survive a datagram
    // that does not ask.
    EXPECT_EQ(client->delta_sequence, -1) << "no request: no delta base";
}

TEST_F(ClientMessages, OnlyASpectatorsPositionMessageMovesIt)
{
    // For a player who is not a spectator the coordinates are read but have no effect, and the
    // position stays where Enter() put it.
    Deliver(Payload().Byte(client_position).Coord(100).Coord(8).Coord(40));
    EXPECT_EQ(Origin(client)[0], -400.0f);
    client->spectator = 1;
    Deliver(Payload().Byte(client_position).Coord(100).Coord(8).Coord(40));
    EXPECT_EQ(Origin(client)[0], 100.0f);
    EXPECT_EQ(Origin(client)[2], 40.0f);
    // The lower bound is the origin less the 16 of the box and 1 unit of widening, 83 in all. It
    // can follow the new position only if the entity was linked again.
    EXPECT_EQ(ED_Vector(client->edict, FIELD_ABS_MIN)[0], 100.0f - 16 - 1) << "relinked";
}

TEST_F(ClientMessages, FramesArePingedAndTheReplyTakesTheDatagramsNumber)
{
    client->frames[3].sent_time = realtime - 0.25;
    // Frames are kept in a ring, so acknowledged number 67 belongs to slot 3, whose send time was
    // set a quarter of a second back.
    client->channel.in_acknowledged = 64 + 3;
    client->channel.in_sequence = 9;
    // Behind the incoming 9 on purpose: the reader has to bring the outgoing number up to it, so
    // that the reply carries the number of the datagram it answers.
    client->channel.out_sequence = 4;
    client->send_message = 1;
    Deliver(Payload().Byte(client_nop));
    EXPECT_FLOAT_EQ(client->frames[3].ping_time, 0.25f);
    EXPECT_EQ(client->channel.out_sequence, 9);
    EXPECT_EQ(client->frames[9].sent_time, realtime);
    // -1 marks a frame that was sent but not yet acknowledged, so it has no ping.
    EXPECT_EQ(client->frames[9].ping_time, -1.0f);
    EXPECT_EQ(client->send_message, 1);

    // The outgoing number is already 9. A reply numbered 8 would step back, so the sending is
    // called off and the number stays.
    client->channel.in_sequence = 8; // late: no reply for it
    Deliver(Payload().Byte(client_nop));
    EXPECT_EQ(client->send_message, 0);
    EXPECT_EQ(client->channel.out_sequence, 9);
}

TEST_F(ClientMessages, WhatThePlayerRunsIntoIsTouchedOncePerDatagram)
{
    edict_t *box = ED_Alloc();
    // The near face of the box is at -378 and the player reaches 16 ahead of its origin, so it is
    // stopped near -394, 6 units from its start. At 320 units a second the first 50 ms command
    // already gets there.
    float origin[3] = {-370, 0, 24}, mins[3] = {-8, -8, -24}, maxs[3] = {8, 8, 32};
    memcpy(ED_Vector(box, FIELD_ORIGIN), origin, 12);
    memcpy(ED_Vector(box, FIELD_MINS), mins, 12);
    memcpy(ED_Vector(box, FIELD_MAXS), maxs, 12);
    ED_Float(box, FIELD_SOLID) = SOLID_BBOX;
    // A function field holds the function's index in the table, not a pointer.
    ED_Int(box, FIELD_TOUCH) = int32_t(ED_FindFunction("CountTouch") - pr_functions);
    SV_LinkEntity(box, false);

    ED_Vector(client->edict, FIELD_VELOCITY)[0] = 320;
    move_command_t commands[3] = {Walk(50, 400), Walk(50, 400), Walk(50, 400)};
    chan_packets_lost = 2; // all three run, each pushing into the box
    Deliver(CheckedMove(commands));
    EXPECT_EQ(Global("touches"), 1.0f);
    // The touch function runs for the box: `self` is the entity that was run into and `other` the
    // player.
    EXPECT_EQ(PR_GlobalInt(ED_FindGlobal("last_self")->ofs), REF_FROM_EDICT(box));
    EXPECT_EQ(PR_GlobalInt(ED_FindGlobal("last_other")->ofs), REF_FROM_EDICT(client->edict));
    EXPECT_LT(Origin(client)[0], -370.0f - 8 - 16 + 0.1f) << "stopped by the box";

    // The loss count is still 2, so three commands push into the box again, and again they add a
    // single touch.
    Deliver(CheckedMove(commands));
    EXPECT_EQ(Global("touches"), 2.0f) << "a new datagram touches again";
}

TEST_F(ClientMessages, TheObstacleListHoldsNearbySolidsUpTo32)
{
    int32_t owned_ref = REF_FROM_EDICT(client->edict);
    // Entity 0 is a trigger and entity 1 belongs to the player, which leaves 38 that qualify. That
    // is more than the list holds, so the limit is really reached.
    for (int i = 0; i < 40; i++) {
        edict_t *e = ED_Alloc();
        float origin[3] = {-400.0f + float(i), 50, 24}, mins[3] = {-1, -1, -1}, maxs[3] = {1, 1, 1};
        memcpy(ED_Vector(e, FIELD_ORIGIN), origin, 12);
        memcpy(ED_Vector(e, FIELD_MINS), mins, 12);
        memcpy(ED_Vector(e, FIELD_MAXS), maxs, 12);
        ED_Float(e, FIELD_SOLID) = i == 0 ? SOLID_TRIGGER : SOLID_BBOX;
        if (i == 1) ED_Int(e, FIELD_OWNER) = owned_ref;
        SV_LinkEntity(e, false);
    }
    sv_client = client;
    sv_player = client->edict;
    move_command_t command = Walk(10);
    CaptureOutput([&] { SV_RunMove(&command); });
    ASSERT_EQ(player_move.phys_ent_count, MAX_PHYS_ENTS);
    // `info` is the entity's number, and the world is number 0.
    EXPECT_EQ(player_move.phys_ents[0].info, 0) << "the world first";
    for (int i = 1; i < player_move.phys_ent_count; i++) {
        int number = player_move.phys_ents[i].info;
        EXPECT_NE(number, NUM_FOR_EDICT(client->edict));
        EXPECT_NE(ED_Float(EDICT_NUM(number), FIELD_SOLID), SOLID_TRIGGER) << number;
        EXPECT_EQ(ED_Int(EDICT_NUM(number), FIELD_OWNER), 0) << "nothing the player owns";
    }
}

// The search box is the player box's position +-256 on each axis; a solid
// whose linked bounds (its box widened by 1) only touch it is taken, one a
// quarter unit further out is not. A brush entity comes with the model of its
// model index, a box with its mins and maxs and no model.
TEST_F(ClientMessages, TheObstacleListTakesWhatOverlapsTheSearchBoxAndBrushModels)
{
    // The player stands at (-400, 0, 24): the box is x -656..-144, y -256..256, z -232..280.
    const struct {
        // A box of half width 1 centred at x -142 has its linked edge at -142 - 1 - 1 = -144, just
        // on the search box's side, and is taken. At -141.75 the edge is at -143.75 and it is left
        // out. The other sides work the same way: 282 - 2 = 280 at the top, -234 + 2 = -232 at the
        // bottom.
        float origin[3];
        bool taken;
    } cases[] = {
        {{-142, 0, 24}, true},       {{-141.75f, 0, 24}, false},    {{-658, 0, 24}, true},
        {{-658.25f, 0, 24}, false},  {{-400, 258, 24}, true},       {{-400, 258.25f, 24}, false},
        {{-400, -258, 24}, true},    {{-400, -258.25f, 24}, false}, {{-400, 0, 282}, true},
        {{-400, 0, 282.25f}, false}, {{-400, 0, -234}, true},       {{-400, 0, -234.25f}, false},
    };
    std::vector<int> numbers;
    for (const auto &c : cases) {
        edict_t *e = ED_Alloc();
        float mins[3] = {-1, -1, -1}, maxs[3] = {1, 1, 1};
        memcpy(ED_Vector(e, FIELD_ORIGIN), c.origin, 12);
        memcpy(ED_Vector(e, FIELD_MINS), mins, 12);
        memcpy(ED_Vector(e, FIELD_MAXS), maxs, 12);
        ED_Float(e, FIELD_SOLID) = SOLID_BBOX;
        SV_LinkEntity(e, false);
        // Kept in the order of `cases`, so that index i means the same box in both.
        numbers.push_back(NUM_FOR_EDICT(e));
    }
    edict_t *brush = ED_Alloc();
    float brush_origin[3] = {-300, 100, 0};
    memcpy(ED_Vector(brush, FIELD_ORIGIN), brush_origin, 12);
    ED_Float(brush, FIELD_SOLID) = SOLID_BSP;
    ED_Float(brush, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
    ED_Float(brush, FIELD_MODEL_INDEX) = 1;
    SV_LinkEntity(brush, false);

    sv_client = client;
    sv_player = client->edict;
    // With a duration of 0 the obstacles are still collected, but there is no time for the player
    // to move away from the position that the cases are worked out for.
    move_command_t command = Walk(0);
    CaptureOutput([&] { SV_RunMove(&command); });
    // Looks an entity up by number from index 1 on, as the world holds index 0, and gives null if
    // it was not taken. The pointer leads into `player_move`, so it describes the move run last.
    auto entry = [](int number) -> const phys_ent_t * {
        for (int i = 1; i < player_move.phys_ent_count; i++)
            if (player_move.phys_ents[i].info == number) return &player_move.phys_ents[i];
        return nullptr;
    };
    for (size_t i = 0; i < numbers.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(testing::Message() << c.origin[0] << " " << c.origin[1] << " " << c.origin[2]);
        const phys_ent_t *found = entry(numbers[i]);
        // Checked before `found` is used; the boxes that were rightly left out have nothing
        // further to compare.
        ASSERT_EQ(found != nullptr, c.taken);
        if (!found) continue;
        EXPECT_EQ(found->model, nullptr);
        EXPECT_EQ(found->origin[0], c.origin[0]);
        EXPECT_EQ(found->mins[0], -1);
        EXPECT_EQ(found->maxs[2], 1);
    }
    const phys_ent_t *found = entry(NUM_FOR_EDICT(brush));
    ASSERT_NE(found, nullptr);
    // The entity's model index of 1 picks the second entry of the server's model table.
    EXPECT_EQ(found->model, sv.models[1]);
    EXPECT_EQ(found->origin[1], 100);
}

TEST_F(ClientMessages, ASequencedDatagramFromTheClientsAddressReachesTheReader)
{
    Payload header;
    // The sequence after the fixture's, acknowledging nothing, the client's kport.
    header.Short(sequence + 1).Short(0).Short(0).Short(0).Short(client->channel.kport);
    std::string bytes = header.Bytes() + Payload().Command("drop").Bytes();
    LoadPacket(bytes);
    // The sender's address and the kport in the header are both the client's own, so the packet
    // can be matched to its connection.
    net_packet_from = client->channel.remote;
    // Goes through the whole packet path, unlike Deliver(), so the channel header is really read
    // and the drop command must be found right behind it.
    std::string out = CaptureOutput([] { SV_HandlePacket(); });
    EXPECT_EQ(out, "bob dropped\nClient bob removed\n");
    EXPECT_EQ(client->state, CLIENT_ZOMBIE);
}

TEST_F(ClientMessages, ViewRollFollowsSidewaysSpeed)
{
    vec3 angles{{0, 0, 0}}; // facing +x: right is -y
    // Moving right tips the view by 1 for every 100 units a second and moving left by the same the
    // other way. It stops growing at 2, so 200 and 600 give the same roll.
    struct Case {
        float y_velocity;
        float roll;
    } cases[] = {{0, 0}, {-100, 1}, {100, -1}, {-200, 2}, {-600, 2}, {400, -2}};
    for (const Case &c : cases) {
        vec3 velocity{{0, c.y_velocity, 0}};
        EXPECT_NEAR(SV_ViewRoll(angles, velocity), c.roll, 1e-5) << c.y_velocity;
    }
}

} // namespace
