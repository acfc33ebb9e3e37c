// The client's movement: the move datagram's exact bytes with its check byte
// and end check, and the scripts turned into commands at 77 per second.
#include <gtest/gtest.h>

#include <cmath>

#include "client_bytes.h"
#include "common/checksum.h"
#include "move_script.h"
#include "move_sender.h"

namespace
{

// Holds the input of the latest RecordingHash call. Each call replaces it and no fixture clears
// it, so a test must write a datagram before it looks here.
std::vector<uint8_t> hashed;

// Stands in for the key material's hash: records its input, answers with
// something the bytes show.
uint32_t RecordingHash(const uint8_t *bytes, int count)
{
    hashed.assign(bytes, bytes + count);
    // Mixes the length with the first byte so that a test can work out the check by hand: 16 bytes
    // starting with 8 give 16 * 1000 + 8 = 16008, which still fits the 16 bits the datagram has
    // for it.
    return uint32_t(count * 1000 + bytes[0]);
}

// Gives each test an empty 128-byte buffer and two commands. Standing differs from a zeroed
// command only in its duration, so it encodes as an empty bit mask and a duration; running also
// has fields that must show up in the mask.
class ClientMoveDatagramTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SZ_Init(&out, store, sizeof(store), false);
        standing.msec = 13;
        running = standing;
        running.msec = 12;
        running.angles[1] = 90;
        running.forward_move = 400;
    }
    // Copies only the bytes written so far, so leftovers in the store beyond cursize never reach a
    // comparison.
    std::vector<uint8_t> Written() const { return {store, store + out.cursize}; }

    uint8_t store[128];
    msgbuf_t out{};
    move_command_t standing{}, running{};
};

TEST_F(ClientMoveDatagramTest, ExactBytesWithTheDeltaRequest)
{
    // The commands go from oldest to newest, followed by the loss, the sequence and the frame to
    // take deltas from.
    cl_move_datagram_t move{{&standing, &standing, &running}, 5, 1234, 266};
    CL_WriteMoveDatagram(&out, move, RecordingHash);

    Bytes covered; // what the check byte protects: loss and the three commands
    // Each command is coded against the one before it, the first against a zeroed one. Standing is
    // therefore mask 0x00 and 13 ms, twice. Running has mask 0x84: 0x80 for the turned angle, 90
    // degrees as 0x4000 with the low byte first, and 0x04 for the forward move, 400 as 0x0190. Its
    // 12 ms end the block.
    covered.B({5, 0x00, 13, 0x00, 13, 0x84, 0x00, 0x40, 0x90, 0x01, 12});
    uint8_t check = COM_MoveCheckByte(covered.data.data(), int(covered.data.size()), 1234);
    Bytes expected;
    // The delta request carries only the low byte of the frame number, so 266 goes out as 10.
    expected.B({8, 3, check}).Add(covered).B({5, 266 & 255});
    // Copied before the end check is appended, because the hash is taken over what precedes the
    // check: 3 + 11 + 2 = 16 bytes.
    const std::vector<uint8_t> marked = expected.data;
    // After the mark 9 come the number of bytes hashed and then the low 16 bits of the hash.
    expected.B({9}).S(16).S(16 * 1000 + 8);

    EXPECT_EQ(Written(), expected.data);
    EXPECT_EQ(hashed, marked) << "the hash covers the mark up to the check values";
}

TEST_F(ClientMoveDatagramTest, WithoutABaseNoDeltaIsRequested)
{
    // A delta frame of -1 means there is no base, so the pair starting with 5 is left out and the
    // hashed part shrinks to 3 + 7 = 10 bytes.
    cl_move_datagram_t move{{&standing, &standing, &standing}, 0, 7, -1};
    CL_WriteMoveDatagram(&out, move, RecordingHash);
    Bytes covered;
    covered.B({0, 0x00, 13, 0x00, 13, 0x00, 13});
    uint8_t check = COM_MoveCheckByte(covered.data.data(), 7, 7);
    Bytes expected;
    expected.B({8, 3, check}).Add(covered).B({9}).S(10).S(10 * 1000 + 8);
    EXPECT_EQ(Written(), expected.data);
}

TEST_F(ClientMoveDatagramTest, TheCheckByteFollowsTheSequence)
{
    cl_move_datagram_t move{{&standing, &standing, &running}, 0, 5, -1};
    CL_WriteMoveDatagram(&out, move, RecordingHash);
    // The check byte comes third, behind the two leading bytes 8 and 3.
    const uint8_t at_5 = store[2];
    // Rewinds the buffer so that the second datagram overwrites the first and its check byte lands
    // in store[2] again.
    out.cursize = 0;
    // Commands and loss stay the same, so the covered bytes are identical and a different check
    // byte can only come from the sequence.
    move.sequence = 1025; // the same table bytes, other sequence bits
    CL_WriteMoveDatagram(&out, move, RecordingHash);
    EXPECT_NE(store[2], at_5);
}

TEST(ClientStringCommand, ExactBytes)
{
    uint8_t store[16];
    msgbuf_t out{};
    SZ_Init(&out, store, sizeof(store), false);
    CL_WriteStringCommand(&out, "new");
    EXPECT_EQ(std::vector<uint8_t>(store, store + out.cursize),
              (std::vector<uint8_t>{4, 'n', 'e', 'w', 0}));
}

// Runs a fresh mover from the start of the script for count commands, that is count / 77 seconds
// of play. The mover is given the script by address, so the script has to stay alive for the whole
// loop.
std::vector<move_command_t> Play(const cl_move_script_t &script, int count)
{
    cl_mover_t mover;
    CL_StartMover(&mover, &script);
    std::vector<move_command_t> commands;
    for (int i = 0; i < count; i++)
        commands.push_back(CL_NextMove(&mover));
    return commands;
}

cl_move_script_t Script(const std::string &text)
{
    cl_move_script_t script;
    std::string error;
    // EXPECT does not stop the test: after a parse error the script is still returned and played,
    // with the parser's message in the failure output.
    EXPECT_TRUE(CL_ParseMoveScript(text, &script, &error)) << error;
    return script;
}

TEST(ClientMoveScript, CommandsAtSeventySevenPerSecondAddUpToRealTime)
{
    int total = 0;
    for (int i = 0; i < 77 * 3; i++) {
        int ms = CL_CommandMilliseconds(i);
        EXPECT_TRUE(ms == 12 || ms == 13) << i;
        total += ms;
        // 77 commands of 13 ms would make 1001, so each second needs exactly one of 12: 76 * 13 +
        // 12 = 1000. The sum is checked at the last command of each second, i = 76, 153 and 230,
        // which shows that no rounding error builds up.
        if (i % 77 == 76) {
            EXPECT_EQ(total, 1000 * (i / 77 + 1));
        }
    }
}

TEST(ClientMoveScript, StepsLastTheirDurationsThenThePlayerStands)
{
    // The steps last 1 + 0.5 + 1 = 2.5 seconds and three seconds are played, so the last commands
    // fall after the end of the script. The text also holds a comment line, an empty line and a
    // comment behind a step, none of which may become a step.
    cl_move_script_t script = Script("# a lap\nforward+fire 1\n\nleft 0.5  # strafe\nturn 90 1\n");
    std::vector<move_command_t> commands = Play(script, 77 * 3);
    int forward_ms = 0, left_ms = 0;
    for (const move_command_t &c : commands) {
        if (c.forward_move == CL_FORWARD_SPEED) {
            EXPECT_EQ(c.buttons, CL_BUTTON_ATTACK);
            forward_ms += c.msec;
        }
        if (c.side_move == -CL_SIDE_SPEED) left_ms += c.msec;
    }
    // A step can end in the middle of a command, so its total may be off by one command, at most
    // 13 ms.
    EXPECT_NEAR(forward_ms, 1000, 13);
    EXPECT_NEAR(left_ms, 500, 13);
    // The angle reached by the turn stays after the script has run out, while movement and buttons
    // go back to zero.
    EXPECT_NEAR(commands.back().angles[1], 90, 0.01);
    EXPECT_EQ(commands.back().forward_move, 0);
    EXPECT_EQ(commands.back().buttons, 0);
}

TEST(ClientMoveScript, TurnsWrapAndImpulsesGoOutOnce)
{
    // The impulse line has no duration. It takes no time of its own and rides on the first command
    // of the step that follows it. The timed steps add up to 0.9 seconds, so 77 commands play them
    // all.
    cl_move_script_t script = Script("turn -90 0.5\nimpulse 7\njump 0.2\nlook 30 0.2");
    std::vector<move_command_t> commands = Play(script, 77);
    int impulses = 0;
    for (const move_command_t &c : commands) {
        if (c.impulse) {
            EXPECT_EQ(c.impulse, 7);
            EXPECT_EQ(c.buttons, CL_BUTTON_JUMP) << "with the first command after the turn";
            impulses++;
        }
    }
    EXPECT_EQ(impulses, 1);
    // Turning by -90 from 0 is reported as 270, not as a negative angle.
    EXPECT_NEAR(commands.back().angles[1], 270, 0.01);
    EXPECT_NEAR(commands.back().angles[0], 30, 0.01);
}

TEST(ClientMoveScript, LinesItCannotReadAreRefusedByNumber)
{
    // The expected texts are only the beginnings of the messages. The second case fails on its
    // second line, which shows that lines count from 1; in the last one the name after the plus
    // sign is empty.
    const std::pair<const char *, const char *> cases[] = {
        {"fly 1", "line 1: unknown action \"fly\""},
        {"forward 1\nback", "line 2: the step needs one duration"},
        {"forward 1 2", "line 1: the step needs one duration"},
        {"forward -1", "line 1: the step needs one duration"},
        {"turn left 1", "line 1: \"turn\" needs a number"},
        {"impulse 256", "line 1: an impulse is a whole number"},
        {"forward+ 1", "line 1: unknown action \"\""},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        cl_move_script_t script;
        std::string error;
        EXPECT_FALSE(CL_ParseMoveScript(text, &script, &error));
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix and lets the message go on after it.
        EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
    }
}

} // namespace
