/*
 * Builds small programs in memory, then checks that the loader takes sound files, refuses damaged
 * ones with a set message, and that whatever it takes runs inside its own image. Tests start from
 * ValidProgram, alter the image or its serialised bytes and load the result, which fills the pr_
 * globals that the checks read. The mutation test corrupts BusyProgram at random instead and runs
 * each round in a child process, because its runner ends in exit. The expected messages carry
 * indexes that follow from the order of calls in ValidProgram, so a change there has to be carried
 * into the refusal table.
 */
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>

#include "common/byte_order.h"
#include "common/checksum.h"
#include "common/file_system.h"
#include "common/info.h"
#include "clients/server_static.h"
#include "progs_fixture.h"
#include "support/fatal.h"
#include "support/core_fixture.h"
#include "support/server_process.h"

namespace
{

using ProgramLoadTest = ProgsTest;

// A small valid program: a function with a branch, a builtin, a program field.
ProgramBuilder ValidProgram()
{
    ProgramBuilder p;
    p.Field("light_lev", ev_float);
    uint16_t x = p.Global("x", ev_float);
    p.Builtin("print", 3);
    // The builtin is function 1 and main is function 2, with its statements at indexes 1 to 3. A
    // branch offset counts from the branch itself: IFNOT at 1 with offset 2 lands on the RETURN at
    // 3 and skips the addition. The refusal rows reach main through functions.back(), so it must
    // stay the last function.
    p.Function("main", {1, 3}, 2);
    p.Op(OP_IFNOT, x, 2);
    p.Op(OP_ADD_F, x, x, x);
    p.Op(OP_RETURN, x);
    return p;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // ASSERT_TRUE leaves by a plain return when it fails, which is why this helper has to be void.
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST_F(ProgramLoadTest, TablesSpectatorFunctionsAndChecksumKey)
{
    ProgramBuilder p = ValidProgram();
    int think = p.Function("SpectatorThink");
    p.Op(OP_DONE);
    std::vector<uint8_t> bytes = p.Bytes();
    LoadBytes(bytes);
    EXPECT_EQ(pr_num_functions, int32_t(p.image.functions.size()));
    EXPECT_EQ(pr_num_statements, int32_t(p.image.statements.size()));
    // ValidProgram adds one field after the 98 fixed ones, so 99 are expected.
    EXPECT_EQ(pr_field_count, FIXED_FIELDS_END + 1);
    EXPECT_EQ(pr_edict_size % 8, 0);
    EXPECT_GE(pr_edict_size, EDICT_HEADER_SIZE + 4 * pr_field_count);
    // The hook that the program defines gets its function number; the two it lacks read 0.
    EXPECT_EQ(spectator_think_fn, think);
    EXPECT_EQ(spectator_connect_fn, 0);
    EXPECT_EQ(spectator_disconnect_fn, 0);
    EXPECT_STREQ(PR_StringAt(pr_functions[think].name), "SpectatorThink");
    // The checksum covers the whole file as written, and the server info holds it as decimal text.
    const uint16_t crc = CRC16_Block(bytes.data(), int32_t(bytes.size()));
    EXPECT_STREQ(Info_ValueForKey(server_static.info, "*progs"), std::to_string(crc).c_str());
}

TEST_F(ProgramLoadTest, ProfileCountersStartAtZero)
{
    ProgramBuilder p = ValidProgram();
    // A count stored in the file must not survive loading. main is the last function in the image
    // and in the loaded table alike.
    p.image.functions.back().profile = 1234;
    Load(p);
    EXPECT_EQ(pr_functions[pr_num_functions - 1].profile, 0);
}

TEST_F(ProgramLoadTest, FindsMpprogsBeforeProgs)
{
    std::string dir = MakeTempDirectory("korvath-progs");
    ProgramBuilder mp = ValidProgram(), plain = ValidProgram();
    mp.Function("only_in_mpprogs");
    mp.Op(OP_DONE);
    WriteFile(dir + "/progs.dat", plain.Bytes());
    COM_ShutdownFileSystem();
    COM_AddSearchDirectory(dir.c_str());
    CaptureOutput([] { PR_LoadProgs(); });
    EXPECT_FALSE(ED_FindFunction("only_in_mpprogs"));

    // Both files exist from here on. The plain program lacks the marker function, so finding it
    // proves which file was loaded. With both removed, the error names progs.dat.
    WriteFile(dir + "/mpprogs.dat", mp.Bytes());
    PR_LoadProgs();
    EXPECT_TRUE(ED_FindFunction("only_in_mpprogs"));

    std::remove((dir + "/mpprogs.dat").c_str());
    std::remove((dir + "/progs.dat").c_str());
    EXPECT_SV_ERROR(PR_LoadProgs(), "PR_LoadProgs: couldn't load progs.dat");
    COM_ShutdownFileSystem();
}

// One kind of damage and the message it must give. A row sets one callback and leaves the other
// null: change_image edits the tables before they are written, change_bytes edits the finished
// file, where the header words and the file length can be reached.
struct Refusal {
    const char *what;
    std::function<void(ProgramImage &)> change_image;
    std::function<void(std::vector<uint8_t> &)> change_bytes;
    std::string message; // after "SV_Error: "
};

// Words are four bytes each, counted from the start of the file, so word 13 lies at byte 52.
void SetHeaderWord(std::vector<uint8_t> &bytes, int word, int32_t value)
{
    WriteU32(&bytes[size_t(4 * word)], uint32_t(value));
}

const std::string P = "PR_LoadProgs: progs.dat: ";

TEST_F(ProgramLoadTest, RefusesBadFiles)
{
    // Several rows sit right at a limit, such as a file one byte short, 89 globals against 90 or
    // 97 fields against 98, so that a check off by one would show.
    const Refusal refusals[] = {
        {"version", nullptr, [](auto &b) { SetHeaderWord(b, 0, 7); },
         "progs.dat has wrong version number (7 should be 6)"},
        {"header check", nullptr, [](auto &b) { SetHeaderWord(b, 1, 1); },
         "You must have the progs.dat from Korvath installed"},
        {"short header", nullptr, [](auto &b) { b.resize(40); },
         P + "the file is too short for its header"},
        {"statement count", nullptr, [](auto &b) { SetHeaderWord(b, 3, 0x7fffffff); },
         P + "statements outside the file"},
        {"negative offset", nullptr, [](auto &b) { SetHeaderWord(b, 6, -8); },
         P + "field definitions outside the file"},
        {"truncated file", nullptr, [](auto &b) { b.resize(b.size() - 1); },
         P + "string area outside the file"},
        {"globals cut short", nullptr, [](auto &b) { SetHeaderWord(b, 13, 89); },
         P + "89 globals, the server needs 90"},
        {"missing fixed fields", [](auto &i) { i.field_count = 97; }, nullptr,
         P + "97 entity fields, the server needs 98"},
        {"huge field count", [](auto &i) { i.field_count = 1 << 22; }, nullptr,
         P + "4194304 entity fields are too many"},
        {"unterminated strings", [](auto &i) { i.strings.push_back('x'); }, nullptr,
         P + "the string area does not end with a zero byte"},
        {"definition name", [](auto &i) { i.globaldefs[3].name = 1 << 20; }, nullptr,
         P + "global definition 3 has its name outside the string area"},
        {"global slot", [](auto &i) { i.globaldefs[2].ofs = uint16_t(i.globals.size()); }, nullptr,
         P + "global definition 2 (other) lies outside its"},
        {"field vector",
         [](auto &i) {
             i.fielddefs[1].type = ev_vector;
             // With 99 fields this offset is 97. A vector there takes slots 97, 98 and 99, and the
             // last of these is one past the end.
             i.fielddefs[1].ofs = uint16_t(i.field_count - 2);
         },
         nullptr, P + "field definition 1 (model_index) lies outside its 99 slots"},
        {"saved field", [](auto &i) { i.fielddefs[2].type |= DEF_SAVEGLOBAL; }, nullptr,
         "PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL"},
        {"function name", [](auto &i) { i.functions.back().name = -1; }, nullptr,
         P + "function 2 has its name outside the string area"},
        {"function start",
         [](auto &i) { i.functions.back().first_statement = int32_t(i.statements.size()); },
         nullptr, P + "function main starts outside the statements"},
        {"builtin number without a negation",
         [](auto &i) { i.functions.back().first_statement = INT32_MIN; }, nullptr,
         P + "function main has a bad builtin number"},
        {"function locals", [](auto &i) { i.functions.back().locals = 1 << 20; }, nullptr,
         P + "function main has its locals outside the globals"},
        {"negative locals", [](auto &i) { i.functions.back().locals = -1; }, nullptr,
         P + "function main has its locals outside the globals"},
        {"parameter count", [](auto &i) { i.functions.back().num_parms = 9; }, nullptr,
         P + "function main has 9 parameters"},
        {"parameter size", [](auto &i) { i.functions.back().parm_size[1] = 4; }, nullptr,
         P + "function main has a bad parameter size"},
        {"parameters past the globals",
         [](auto &i) {
             auto &f = i.functions.back();
             // The two locals fit exactly into the last two slots, but the parameters need 1 + 3 =
             // 4, so it is the parameter check that has to refuse this.
             f.parm_start = int32_t(i.globals.size()) - 2;
             f.locals = 2;
         },
         nullptr, P + "function main has its parameters outside the globals"},
        {"operand", [](auto &i) { i.statements[2].c = uint16_t(i.globals.size()); }, nullptr,
         P + "statement 2 (ADD_F) names global"},
        {"vector operand",
         [](auto &i) {
             // A vector operand covers three slots. Starting two before the end, its first two are
             // valid and the third falls outside.
             i.statements[2] = {OP_ADD_V, 1, 1, uint16_t(i.globals.size() - 2)};
         },
         nullptr, P + "statement 2 (ADD_V) names global"},
        {"return operand", [](auto &i) { i.statements[3].a = uint16_t(i.globals.size()); }, nullptr,
         P + "statement 3 (RETURN) names global"},
        {"branch into another function", [](auto &i) { i.statements[1].b = uint16_t(-1); }, nullptr,
         P + "statement 1 (IFNOT) branches outside its function"},
        {"branch past the end",
         [](auto &i) {
             // Statement 3 plus offset 1 gives 4, one past the last statement. In the row above,
             // statement 1 with offset -1 goes to 0, which lies before main.
             i.statements.back() = {OP_GOTO, 1, 0, 0};
         },
         nullptr, P + "statement 3 (GOTO) branches outside its function"},
        {"falls off the end",
         [](auto &i) {
             // Slot 90 is valid, being the first after the 90 system globals. The refusal comes
             // from the ending: an addition goes on to the next statement, and there is none.
             i.statements.back() = {OP_ADD_F, 90, 90, 90};
         },
         nullptr, P + "the last statement can run past the end of the program"},
    };
    for (const auto &r : refusals) {
        ProgramBuilder p = ValidProgram();
        // Image edits must come before the bytes are made and byte edits after. The row's name is
        // added to a failure to tell which one it was.
        if (r.change_image) r.change_image(p.image);
        std::vector<uint8_t> bytes = p.Bytes();
        if (r.change_bytes) r.change_bytes(bytes);
        EXPECT_FATAL_OUTPUT(LoadBytes(bytes), "SV_Error: " + r.message) << r.what;
    }
}

TEST_F(ProgramLoadTest, UnknownOpcodesLoadAndFailWhenReached)
{
    // The operands of an unknown opcode mean nothing, so they are not checked.
    ProgramBuilder p = ValidProgram();
    int f = p.Function("bad");
    p.Op(200, 60000, 60000, 60000);
    // The program still has to end in a statement that stops, or the loader would refuse it before
    // the opcode is reached.
    p.Op(OP_DONE);
    Load(p);
    EXPECT_FATAL_OUTPUT(Run(f), "Bad opcode 200\n");
}

TEST_F(ProgramLoadTest, ReturnOfTheLastGlobalReadsPadding)
{
    ProgramBuilder p = ValidProgram();
    int f = p.Function("last");
    // Allocated after everything else, which makes it the final slot of the globals.
    uint16_t last = p.Float(5);
    p.Op(OP_RETURN, last);
    Load(p);
    ASSERT_EQ(last, pr_num_globals - 1);
    // RETURN copies three slots, and here two of them lie past the table. The 9 is a leftover to
    // be overwritten, so reading 0 afterwards shows that the padding was copied.
    pr_globals[OFS_RETURN + 1].f = 9;
    Run(f);
    EXPECT_EQ(GlobalF(OFS_RETURN), 5);
    EXPECT_EQ(GlobalF(OFS_RETURN + 1), 0);
}

} // namespace

namespace
{

// A program that touches every kind of operand: arithmetic, a loop, entity
// fields through pointers, strings and a call with parameters.
ProgramBuilder BusyProgram()
{
    ProgramBuilder p;
    uint16_t ent = p.Global("ent", ev_entity), health = p.FieldConst(FIELD_HEALTH),
             origin = p.FieldConst(FIELD_ORIGIN), one = p.Float(1), ten = p.Float(10),
             i = p.Global("i", ev_float), cond = p.Global("cond", ev_float),
             ptr = p.Global("ptr", ev_pointer), v = p.Vector(1, 2, 3), s1 = p.StringConst("alpha"),
             s2 = p.StringConst("beta");
    // Slot 0 of add is the float, 1 to 3 the vector and 4 the result. main passes 10 and (1, 2,
    // 3): the vector becomes (10, 20, 30), and its product with itself is 100 + 400 + 900 = 1400.
    int add = p.Function("add", {1, 3}, 1);
    p.Op(OP_MUL_FV, p.Local(0), p.Local(1), p.Local(1));
    p.Op(OP_MUL_V, p.Local(1), p.Local(1), p.Local(4));
    p.Op(OP_RETURN, p.Local(4));
    // Op and Local work on the function begun last, so the statements of add must all come before
    // main is begun.
    uint16_t add_ref = p.FunctionConst(add);
    p.Function("main", {}, 2);
    p.Op(OP_ADD_F, i, one, i);
    p.Op(OP_LT, i, ten, cond);
    // Offset -2 returns to the addition, so i counts up from 0 and the loop ends when it reaches
    // 10.
    p.Op(OP_IF, cond, uint16_t(-2));
    p.Op(OP_ADDRESS, ent, health, ptr);
    p.Op(OP_STOREP_F, i, ptr);
    p.Op(OP_ADDRESS, ent, origin, ptr);
    p.Op(OP_STOREP_V, v, ptr);
    p.Op(OP_LOAD_V, ent, origin, v);
    p.Op(OP_NE_S, s1, s2, cond);
    p.Op(OP_STORE_F, i, OFS_PARM(0));
    p.Op(OP_STORE_V, v, OFS_PARM(1));
    p.Op(OP_CALL2, add_ref);
    p.Op(OP_STATE, one, add_ref);
    p.Op(OP_DONE);
    return p;
}

// A death by signal is no normal exit and fails here. Status 1 is not enough by itself: the caller
// also requires a matching line in the output.
bool ExitedCleanlyOrStopped(int status)
{
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1);
}

class MutatedProgramTest : public ProgsTest
{
  protected:
    // Loads the file and runs every program function; only a refusal or a
    // program error may stop it, never a sanitizer report or a signal.
    void LoadAndRunAll(const std::vector<uint8_t> &bytes)
    {
        LoadBytes(bytes);
        pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(EDICT_NUM(1));
        // A corrupted file may have lost this name, so the definition can be missing.
        if (program_def_t *ent = ED_FindGlobal("ent"))
            if (ent->ofs < pr_num_globals) pr_globals[ent->ofs].i = REF_FROM_EDICT(EDICT_NUM(1));
        // PR_ExecuteProgram is called directly because Run would set self back to entity 0. A
        // negative first statement marks a builtin, which has nothing to execute here.
        for (int32_t f = 1; f < pr_num_functions; f++)
            if (pr_functions[f].first_statement >= 0) PR_ExecuteProgram(f);
        std::printf("survived\n");
        std::fflush(stdout);
        // This never returns, so it may be called only in the child process of a death test.
        std::exit(0);
    }
};

TEST_F(MutatedProgramTest, CorruptedFilesAreRefusedOrRunInsideTheImage)
{
    const std::vector<uint8_t> valid = BusyProgram().Bytes();
    // The undamaged file goes first, to show that BusyProgram itself runs to its end. Death tests
    // match standard error, so the child points its standard output there.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            LoadAndRunAll(valid);
        },
        ::testing::ExitedWithCode(0), "survived");
    // The fixed seed gives the same damage on every run, so a failing round can be repeated by its
    // number.
    std::mt19937 random(27500);
    for (int round = 0; round < 150; round++) {
        std::vector<uint8_t> bytes = valid;
        int changes = 1 + int(random() % 4);
        for (int k = 0; k < changes; k++) {
            // Mostly the tables after the header; now and then a header word.
            size_t at = (random() % 8 == 0)
                            ? random() % PROGRAM_HEADER_SIZE
                            : PROGRAM_HEADER_SIZE + random() % (bytes.size() - PROGRAM_HEADER_SIZE);
            bytes[at] = uint8_t(random());
        }
        EXPECT_EXIT(
            {
                dup2(2, 1);
                LoadAndRunAll(bytes);
            },
            ExitedCleanlyOrStopped, "SV_Error: |survived")
            << "round " << round;
    }
}

} // namespace
