/*
 * Checks the builtins that write network messages, print to clients or the console, and pass
 * sounds and multicasts to the sending code. A level is started before each test, so its buffers
 * begin empty. WriteAll sends one fixed set of values through the Write builtins to a chosen
 * destination, and AllWrites builds the same bytes with the wire functions, so comparing them
 * checks the encoding and the choice of buffer together. The remaining tests compare client
 * messages, console output or the fault a bad argument raises.
 */
#include <string>

#include "builtins_fixture.h"
#include "common/wire.h"
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"

namespace
{

class MessageBuiltinsTest : public BuiltinsTest
{
  protected:
    void SetUp() override
    {
        BuiltinsTest::SetUp();
        StartLevel();
    }

    // Every Write builtin once to one destination: byte 300, char -2, short
    // -3, long 70000, coord 1.5, angle 90, string "hi", entity 7.
    void WriteAll(int dest)
    {
        struct {
            int builtin;
            float value;
        } floats[] = {{52, 300}, {53, -2}, {54, -3}, {55, 70000}, {56, 1.5f}, {57, 90}};
        // Parameter 0 is the destination and parameter 1 the value, and numbers travel as floats
        // even where the message holds an integer.
        for (const auto &w : floats) {
            ParmF(0, float(dest));
            ParmF(1, w.value);
            Call(w.builtin, 2);
        }
        ParmF(0, float(dest));
        ParmS(1, "hi");
        Call(58, 2);
        // The destination is still in parameter 0. An entity is written as its number in a short,
        // which is why AllWrites ends with a short 7.
        ParmE(1, EDICT_NUM(7));
        Call(59, 2);
    }

    static std::vector<uint8_t> AllWrites()
    {
        // The buffer keeps a pointer to this local array, so the bytes are copied out before the
        // function returns. The value 300 does not fit a byte, so both sides must also shorten it
        // alike.
        uint8_t store[64];
        msgbuf_t b;
        SZ_Init(&b, store, sizeof(store), false);
        MSG_WriteByte(&b, 300);
        MSG_WriteChar(&b, -2);
        MSG_WriteShort(&b, -3);
        MSG_WriteLong(&b, 70000);
        MSG_WriteCoord(&b, 1.5f);
        MSG_WriteAngle(&b, 90);
        MSG_WriteString(&b, "hi");
        MSG_WriteShort(&b, 7);
        return Bytes(b);
    }
};

TEST_F(MessageBuiltinsTest, WritesGoToTheBufferOfTheirDestination)
{
    WriteAll(0);
    EXPECT_EQ(Bytes(sv.datagram), AllWrites());
    WriteAll(2);
    EXPECT_EQ(Bytes(sv.reliable_datagram), AllWrites());
    // Writing to the signon buffer works here because sv.state is not yet ss_active; the fault
    // test below covers the other case.
    WriteAll(3);
    EXPECT_EQ(Bytes(sv.signon), AllWrites());
    WriteAll(4);
    EXPECT_EQ(Bytes(sv.multicast), AllWrites());
}

TEST_F(MessageBuiltinsTest, MsgOneWritesIntoTheReliableStreamOfTheMessageEntity)
{
    // Client slot 4 belongs to entity 5, the one the message entity global names next.
    client_record_t *c = Client(4);
    pr_globals[GLOBAL_MSG_ENTITY].i = REF_FROM_EDICT(EDICT_NUM(5));
    WriteAll(1);
    EXPECT_EQ(Bytes(c->channel.message), AllWrites());

    // A full message moves the writes into a back buffer, each value whole.
    c->channel.message.cursize = MAX_DATAGRAM - 2;
    // Two bytes are left and a long needs four. None of it may go into the full message, so its
    // size stays put and the back buffer gets the 4 bytes.
    ParmF(0, 1);
    ParmF(1, 70000);
    Call(55, 2);
    EXPECT_EQ(c->channel.message.cursize, MAX_DATAGRAM - 2);
    EXPECT_EQ(c->back_buffer_count, 1);
    EXPECT_EQ(c->back_buffer.cursize, 4);
}

TEST_F(MessageBuiltinsTest, WriteDestinationFaults)
{
    // Destinations 0 to 4 are the ones used above, so 7 and -1 fall outside on either side.
    ParmF(0, 7);
    ParmF(1, 1);
    EXPECT_RUN_ERROR(Call(52, 2), "WriteDest: bad destination");
    ParmF(0, -1);
    EXPECT_RUN_ERROR(Call(54, 2), "WriteDest: bad destination");
    ParmF(0, 1);
    // Entity 40 lies past the client entities and reference 0 is the world: both are real entities
    // but not clients. The number after them is no entity reference, so it fails in the earlier
    // check.
    pr_globals[GLOBAL_MSG_ENTITY].i = REF_FROM_EDICT(EDICT_NUM(40));
    EXPECT_RUN_ERROR(Call(52, 2), "WriteDest: not a client");
    pr_globals[GLOBAL_MSG_ENTITY].i = 0;
    EXPECT_RUN_ERROR(Call(52, 2), "WriteDest: not a client");
    pr_globals[GLOBAL_MSG_ENTITY].i = 12345678;
    EXPECT_RUN_ERROR(Call(52, 2), "bad entity reference 12345678");
    sv.state = ss_active;
    ParmF(0, 3);
    EXPECT_RUN_ERROR(Call(52, 2), "PF_Write_*: MSG_INIT can only be written in spawn functions");
}

TEST_F(MessageBuiltinsTest, PrintsToOneClientOrEveryone)
{
    client_record_t *c = Client(0);
    // A client asking for level 1 and up receives this print of level 2.
    c->message_level = 1;
    ParmE(0, EDICT_NUM(1));
    ParmF(1, 2);
    ParmS(2, "you ");
    ParmS(3, "won\n");
    Call(24, 4);
    std::vector<uint8_t> expected = {server_print, 2};
    std::vector<uint8_t> text = StringBytes("you won\n");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Bytes(c->channel.message), expected);

    ParmE(0, EDICT_NUM(40));
    // The target is not a client, so the call prints a complaint and returns without stopping the
    // program.
    EXPECT_EQ(CaptureOutput([&] { Call(24, 4); }), "tried to sprint to a non-client\n");
    ParmE(0, sv.edicts);
    EXPECT_EQ(CaptureOutput([&] { Call(73, 2); }), "tried to sprint to a non-client\n");

    // Emptied so that the next comparison sees the broadcast alone. That print must reach both the
    // console and the client.
    SZ_Clear(&c->channel.message);
    ParmF(0, 2);
    ParmS(1, "all ");
    ParmS(2, "hear\n");
    EXPECT_EQ(CaptureOutput([&] { Call(23, 3); }), "all hear\n");
    expected = {server_print, 2};
    text = StringBytes("all hear\n");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Bytes(c->channel.message), expected);

    ParmS(0, "debug ");
    ParmS(1, "line\n");
    EXPECT_EQ(CaptureOutput([&] { Call(25, 2); }), "debug line\n");
}

TEST_F(MessageBuiltinsTest, CentrePrintJoinsItsTextsIntoOneMessage)
{
    client_record_t *c = Client(2);
    ParmE(0, EDICT_NUM(3));
    // The texts start at parameter 1, after the entity, and are joined into one string behind a
    // single message code with one closing NUL.
    ParmS(1, "The door ");
    ParmS(2, "is locked");
    Call(73, 3);
    std::vector<uint8_t> expected = {server_center_print};
    std::vector<uint8_t> text = StringBytes("The door is locked");
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(Bytes(c->channel.message), expected);
}

TEST_F(MessageBuiltinsTest, JoinedTextsAreCutAt255Characters)
{
    // Static, because the string table refers to the text beyond this call. Four parts make 400
    // characters, of which two whole parts and 55 characters of the third remain.
    static const std::string part(100, 'x');
    for (int i = 0; i < 4; i++)
        ParmS(i, part.c_str());
    std::string out = CaptureOutput([&] { Call(25, 4); });
    EXPECT_EQ(out, std::string(255, 'x'));
}

TEST_F(MessageBuiltinsTest, SoundAndMulticastReachTheSendModule)
{
    edict_t *e = EDICT_NUM(1);
    ParmE(0, e);
    ParmF(1, 1);
    ParmS(2, "weapons/ax1.wav");
    ParmF(3, 2);
    ParmF(4, 1);
    // The volume is scaled by 255, so 2 becomes 510 and is rejected. Each bad value is put right
    // before the next check, or the earlier fault would hide the later one.
    EXPECT_SV_ERROR(Call(8, 5), "SV_StartSound: volume = 510");
    ParmF(3, 1);
    ParmF(1, 16);
    EXPECT_SV_ERROR(Call(8, 5), "SV_StartSound: channel = 16");
    ParmF(1, 1);
    // The arguments are now in range, but the sound is not in the precache list: that gives a
    // message and no stop.
    EXPECT_EQ(CaptureOutput([&] { Call(8, 5); }),
              "SV_StartSound: weapons/ax1.wav not precacheed\n");

    ParmV(0, 0, 0, 0);
    ParmF(1, 6);
    EXPECT_SV_ERROR(Call(82, 2), "SV_Multicast: bad to:6");
    // A byte is queued first so that the final size of 0 proves the buffer was emptied.
    MSG_WriteByte(&sv.multicast, 1);
    ParmF(1, 0);
    Call(82, 2);
    EXPECT_EQ(sv.multicast.cursize, 0); // delivered and cleared
}

} // namespace
