// The program assembler and disassembler: layout of the output, every
// declaration form and opcode, source errors, and assemble/disassemble/assemble
// giving the same bytes.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_assembler.h"
#include "program_disassembler.h"
#include "progs/opcodes.h"
#include "progs/program_format.h"

namespace
{

// A failed assembly is reported without stopping the test, because gtest's ASSERT_ macros need a
// function returning void. The caller then goes on with whatever is in out, which the source error
// test expects to be empty, so a caller that indexes into the bytes should check the size first.
std::vector<uint8_t> AssembleOk(const std::string &source)
{
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(AssembleProgram(source, "t.kasm", &out, &error)) << error;
    return out;
}

// Reads bytes back through the program loader, so the tests built on it look at tables and strings
// as the reader sees them. A read error is a non-fatal failure here too, and the image is still
// returned.
ProgramImage Image(const std::vector<uint8_t> &bytes)
{
    ProgramImage image;
    std::string error;
    EXPECT_TRUE(ProgramImage_Read(bytes, &image, &error)) << error;
    return image;
}

// Disassembles and assembles again; the bytes must not change.
void ExpectRoundTrip(const std::vector<uint8_t> &bytes)
{
    // A fatal assertion here leaves just this helper, not the test that called it. A loop over
    // several sources therefore carries on with the next one after a failure.
    std::string text, error;
    ASSERT_TRUE(DisassembleProgram(bytes, &text, &error)) << error;
    std::vector<uint8_t> again;
    // The second pass uses another file name on purpose. Functions record their source file, so
    // the bytes can match only if the disassembled text itself carries the first name, in a line
    // such as source "t.kasm".
    ASSERT_TRUE(AssembleProgram(text, "again.kasm", &again, &error)) << error << "\n" << text;
    EXPECT_TRUE(again == bytes) << "text was:\n" << text;
}

// Scans in table order and returns the first definition with this name, or nullptr. Locals are in
// the global table as well, so when two functions use one local name this finds the earlier entry.
// The pointer refers into defs and is good as long as that vector is neither changed nor
// destroyed.
const program_def_t *FindDef(const ProgramImage &image, const std::vector<program_def_t> &defs,
                             const char *name)
{
    for (const program_def_t &d : defs)
        if (std::strcmp(ProgramImage_String(image, d.name), name) == 0) return &d;
    return nullptr;
}

// Returns the function's index, which is also the value a function global holds. The search starts
// at 1 because entry 0 stands for "no function". A missing name gives -1, so callers test for a
// result above 0 before they index with it.
int FindFunction(const ProgramImage &image, const char *name)
{
    for (size_t i = 1; i < image.functions.size(); i++)
        if (std::strcmp(ProgramImage_String(image, image.functions[i].name), name) == 0)
            return int(i);
    return -1;
}

// Binary mode keeps the bytes as they are on disk, which matters for comparing assembled programs.
// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// need the content must test for that.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ------------------------------------------------------------------ layout

TEST(ProgramAssembler, HeaderAndTablesFollowTheFileFormat)
{
    // The source has one global, one field and one function, so each declaration kind puts
    // something of its own into the tables whose bounds are checked below.
    std::vector<uint8_t> bytes = AssembleOk("global float score\n"
                                            "field float gravity\n"
                                            "function main()\n"
                                            "    DONE\n"
                                            "end\n");
    // This check is fatal because reading the header from a shorter buffer would run past its end.
    ASSERT_GE(bytes.size(), size_t(PROGRAM_HEADER_SIZE));
    program_header_t h;
    ProgramHeader_Read(bytes.data(), &h);
    EXPECT_EQ(h.version, 6);
    EXPECT_EQ(h.header_check, 54730);
    EXPECT_EQ(h.ofs_statements, PROGRAM_HEADER_SIZE);
    EXPECT_EQ(h.num_statements, 2); // the empty statement 0, and DONE
    // Every table lies inside the file, 4-byte aligned, the string area last.
    const int32_t tables[][3] = {{h.ofs_statements, h.num_statements, PROGRAM_STATEMENT_SIZE},
                                 {h.ofs_globaldefs, h.num_globaldefs, PROGRAM_DEF_SIZE},
                                 {h.ofs_fielddefs, h.num_fielddefs, PROGRAM_DEF_SIZE},
                                 {h.ofs_functions, h.num_functions, PROGRAM_FUNCTION_SIZE},
                                 {h.ofs_globals, h.num_globals, 4}};
    // The end of a table is its offset plus count times record size. With the string area last, an
    // end at or before ofs_strings also keeps the table inside the file. The sums use size_t so
    // that a large count cannot overflow a 32-bit int.
    for (const auto &t : tables) {
        EXPECT_EQ(t[0] % 4, 0);
        EXPECT_LE(size_t(t[0]) + size_t(t[1]) * size_t(t[2]), size_t(h.ofs_strings));
    }
    // The string area must end exactly at the end of the file, with no padding after it. Together
    // with the final zero byte checked below, this means the last string is terminated within the
    // file.
    EXPECT_EQ(size_t(h.ofs_strings) + size_t(h.num_strings), bytes.size());
    EXPECT_EQ(bytes[size_t(h.ofs_strings)], 0) << "string 0 is the empty text";
    EXPECT_EQ(bytes.back(), 0);

    // Function 0 is "no function"; main is function 1, its global holds 1.
    EXPECT_EQ(h.num_functions, 2);
    // Adding one record size skips function 0, so this reads the entry of main.
    program_function_t main_fn =
        ProgramFunction_Read(&bytes[size_t(h.ofs_functions) + PROGRAM_FUNCTION_SIZE]);
    EXPECT_EQ(main_fn.first_statement, 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(&bytes[size_t(h.ofs_strings + main_fn.name)]),
                 "main");
    EXPECT_STREQ(reinterpret_cast<const char *>(&bytes[size_t(h.ofs_strings + main_fn.file)]),
                 "t.kasm");
    // The 8 bytes skipped are the empty statement 0. This lands on statement 1, the one
    // main_fn.first_statement names.
    program_statement_t done = ProgramStatement_Read(&bytes[size_t(h.ofs_statements) + 8]);
    EXPECT_EQ(done.op, OP_DONE);
}

// Every system global and fixed field is defined by name at its slot, so the
// server's look-ups by slot and by name both work.
TEST(ProgramAssembler, SystemGlobalsAndFixedFieldsAreAtTheirSlots)
{
    std::vector<uint8_t> bytes = AssembleOk("global float score\nfield vector dest\n");
    program_header_t h;
    ProgramHeader_Read(bytes.data(), &h);
    // Looks a name up in the raw bytes instead of through ProgramImage, so this test does not
    // depend on the loader. Passing the table's offset and count lets the same code serve global
    // and field definitions. Names are offsets from ofs_strings. On a miss it returns false and
    // leaves *out as it was.
    auto def_named = [&](int32_t ofs, int32_t num, const char *name, program_def_t *out) {
        for (int32_t i = 0; i < num; i++) {
            program_def_t d = ProgramDef_Read(&bytes[size_t(ofs + i * PROGRAM_DEF_SIZE)]);
            if (std::strcmp(reinterpret_cast<const char *>(&bytes[size_t(h.ofs_strings + d.name)]),
                            name) == 0) {
                *out = d;
                return true;
            }
        }
        return false;
    };
    // A slot counts 32-bit words, not bytes, and a vector takes three of them. For globals the
    // slot is an index into the globals table, for fields it is the position within an entity's
    // fields.
    struct Expect {
        const char *name;
        int slot, type;
    };
    // The slots follow from the sizes. The return value fills 1 to 3, parm0 starts at 4, and each
    // parameter is three slots wide, so parm7 is at 4 + 7 * 3 = 25 and self follows at 28. Rows
    // such as level_stat_11 and level_stat_14 pin both ends of a numbered run. The last row checks
    // that a vector's parts have names too: forward_vector at 57 puts its _z at 59.
    const Expect globals[] = {
        {"return", 1, ev_vector},
        {"parm0", 4, ev_vector},
        {"parm7", 25, ev_vector},
        {"self", 28, ev_entity},
        {"other", 29, ev_entity},
        {"world", 30, ev_entity},
        {"time", 31, ev_float},
        {"frame_time", 32, ev_float},
        {"new_missile", 33, ev_entity},
        {"force_retouch", 34, ev_float},
        {"map_name", 35, ev_string},
        {"serverflags", 36, ev_float},
        {"level_stat_11", 37, ev_float},
        {"level_stat_14", 40, ev_float},
        {"spawn_parm_1", 41, ev_float},
        {"spawn_parm_16", 56, ev_float},
        {"forward_vector", 57, ev_vector},
        {"up_vector", 60, ev_vector},
        {"right_vector", 63, ev_vector},
        {"trace_all_solid", 66, ev_float},
        {"trace_start_solid", 67, ev_float},
        {"trace_fraction", 68, ev_float},
        {"trace_end_pos", 69, ev_vector},
        {"trace_plane_normal", 72, ev_vector},
        {"trace_plane_dist", 75, ev_float},
        {"trace_entity", 76, ev_entity},
        {"trace_in_open", 77, ev_float},
        {"trace_in_water", 78, ev_float},
        {"msg_entity", 79, ev_entity},
        {"main_fn", 80, ev_function},
        {"start_frame_fn", 81, ev_function},
        {"player_pre_think_fn", 82, ev_function},
        {"player_post_think_fn", 83, ev_function},
        {"client_kill_fn", 84, ev_function},
        {"client_connect_fn", 85, ev_function},
        {"put_client_in_server_fn", 86, ev_function},
        {"client_disconnect_fn", 87, ev_function},
        {"set_new_parms_fn", 88, ev_function},
        {"set_change_parms_fn", 89, ev_function},
        {"forward_vector_z", 59, ev_float},
    };
    // A missing name is fatal because d would hold nothing to compare. A wrong slot or type is
    // not, so one run can report several bad rows. The type is compared whole, so a save flag set
    // on a system global would fail here as well.
    for (const Expect &e : globals) {
        program_def_t d{};
        ASSERT_TRUE(def_named(h.ofs_globaldefs, h.num_globaldefs, e.name, &d)) << e.name;
        EXPECT_EQ(d.ofs, e.slot) << e.name;
        EXPECT_EQ(d.type, e.type) << e.name;
    }
    // The fixed fields checked here end with sounds at 97. The last row is the field declared by
    // this test's own source, and it must take the next slot, 98.
    const Expect fields[] = {
        {"model_index", 0, ev_float},     {"abs_min", 1, ev_vector},
        {"local_time", 7, ev_float},      {"move_type", 9, ev_float},
        {"origin", 11, ev_vector},        {"origin_z", 13, ev_float},
        {"velocity", 17, ev_vector},      {"classname", 26, ev_string},
        {"touch", 40, ev_function},       {"think", 42, ev_function},
        {"blocked", 43, ev_function},     {"next_think", 44, ev_float},
        {"ground_entity", 45, ev_entity}, {"button_0", 63, ev_float},
        {"button_2", 65, ev_float},       {"view_angle", 68, ev_vector},
        {"net_name", 71, ev_string},      {"flags", 73, ev_float},
        {"goal_entity", 85, ev_entity},   {"spawn_flags", 86, ev_float},
        {"owner", 92, ev_entity},         {"message", 96, ev_string},
        {"sounds", 97, ev_float},         {"dest", 98, ev_vector},
    };
    for (const Expect &e : fields) {
        program_def_t d{};
        ASSERT_TRUE(def_named(h.ofs_fielddefs, h.num_fielddefs, e.name, &d)) << e.name;
        EXPECT_EQ(d.ofs, e.slot) << e.name;
        EXPECT_EQ(d.type, e.type) << e.name;
    }
    // The vector dest starts at 98 and fills 98, 99 and 100, so the count of field slots is 101.
    EXPECT_EQ(h.field_count, 101);

    // A field's global of type field holds its slot; user globals come after
    // the system globals and those field globals.
    program_def_t origin_z{}, score{};
    // The name origin_z is in both definition tables with different meanings. Among the fields it
    // is a float at slot 13, while among the globals it is a value of type field whose content is
    // the number 13.
    ASSERT_TRUE(def_named(h.ofs_globaldefs, h.num_globaldefs, "origin_z", &origin_z));
    EXPECT_EQ(origin_z.type, ev_field);
    // Global slots are four bytes each, hence the factor 4. The value is read as a plain integer,
    // not as float bits.
    EXPECT_EQ(ReadU32(&bytes[size_t(h.ofs_globals + origin_z.ofs * 4)]), 13u);
    ASSERT_TRUE(def_named(h.ofs_globaldefs, h.num_globaldefs, "score", &score));
    EXPECT_GE(score.ofs, SYSTEM_GLOBALS_END);
    EXPECT_GT(score.ofs, origin_z.ofs);
}

// ------------------------------------------------------------------ opcodes

struct OpcodeCase {
    // One statement as written in the source. It is placed in a function that declares the operand
    // names used in the table.
    const char *line;
    int number;
    // The name held in the opcode table, which can differ from the one written in source: the six
    // LOAD_ opcodes share the printed name INDIRECT.
    const char *printed;
    const char *operands[3]; // local names, "" for 0, "top" for a branch back to the statement
};

// The numbers run from 0 to 65 without a gap. Operands do not always fill the slots in writing
// order: NOT_F a, c leaves the middle operand 0 and puts its second name in the third. A branch
// target is the second operand of IF and IFNOT but the first of GOTO.
const OpcodeCase opcode_cases[] = {
    {"DONE", 0, "DONE", {"", "", ""}},
    {"MUL_F a, b, c", 1, "MUL_F", {"a", "b", "c"}},
    {"MUL_V u, v, a", 2, "MUL_V", {"u", "v", "a"}},
    {"MUL_FV a, u, v", 3, "MUL_FV", {"a", "u", "v"}},
    {"MUL_VF u, a, v", 4, "MUL_VF", {"u", "a", "v"}},
    {"DIV a, b, c", 5, "DIV", {"a", "b", "c"}},
    {"ADD_F a, b, c", 6, "ADD_F", {"a", "b", "c"}},
    {"ADD_V u, v, w", 7, "ADD_V", {"u", "v", "w"}},
    {"SUB_F a, b, c", 8, "SUB_F", {"a", "b", "c"}},
    {"SUB_V u, v, w", 9, "SUB_V", {"u", "v", "w"}},
    {"EQ_F a, b, c", 10, "EQ_F", {"a", "b", "c"}},
    {"EQ_V u, v, a", 11, "EQ_V", {"u", "v", "a"}},
    {"EQ_S s, t, a", 12, "EQ_S", {"s", "t", "a"}},
    {"EQ_E e, e2, a", 13, "EQ_E", {"e", "e2", "a"}},
    {"EQ_FNC fn, fn, a", 14, "EQ_FNC", {"fn", "fn", "a"}},
    {"NE_F a, b, c", 15, "NE_F", {"a", "b", "c"}},
    {"NE_V u, v, a", 16, "NE_V", {"u", "v", "a"}},
    {"NE_S s, t, a", 17, "NE_S", {"s", "t", "a"}},
    {"NE_E e, e2, a", 18, "NE_E", {"e", "e2", "a"}},
    {"NE_FNC fn, fn, a", 19, "NE_FNC", {"fn", "fn", "a"}},
    {"LE a, b, c", 20, "LE", {"a", "b", "c"}},
    {"GE a, b, c", 21, "GE", {"a", "b", "c"}},
    {"LT a, b, c", 22, "LT", {"a", "b", "c"}},
    {"GT a, b, c", 23, "GT", {"a", "b", "c"}},
    {"LOAD_F e, fl, a", 24, "INDIRECT", {"e", "fl", "a"}},
    {"LOAD_V e, fl, u", 25, "INDIRECT", {"e", "fl", "u"}},
    {"LOAD_S e, fl, s", 26, "INDIRECT", {"e", "fl", "s"}},
    {"LOAD_ENT e, fl, e2", 27, "INDIRECT", {"e", "fl", "e2"}},
    {"LOAD_FLD e, fl, fl", 28, "INDIRECT", {"e", "fl", "fl"}},
    {"LOAD_FNC e, fl, fn", 29, "INDIRECT", {"e", "fl", "fn"}},
    {"ADDRESS e, fl, p", 30, "ADDRESS", {"e", "fl", "p"}},
    {"STORE_F a, b", 31, "STORE_F", {"a", "b", ""}},
    {"STORE_V u, v", 32, "STORE_V", {"u", "v", ""}},
    {"STORE_S s, t", 33, "STORE_S", {"s", "t", ""}},
    {"STORE_ENT e, e2", 34, "STORE_ENT", {"e", "e2", ""}},
    {"STORE_FLD fl, fl", 35, "STORE_FLD", {"fl", "fl", ""}},
    {"STORE_FNC fn, fn", 36, "STORE_FNC", {"fn", "fn", ""}},
    {"STOREP_F a, p", 37, "STOREP_F", {"a", "p", ""}},
    {"STOREP_V u, p", 38, "STOREP_V", {"u", "p", ""}},
    {"STOREP_S s, p", 39, "STOREP_S", {"s", "p", ""}},
    {"STOREP_ENT e, p", 40, "STOREP_ENT", {"e", "p", ""}},
    {"STOREP_FLD fl, p", 41, "STOREP_FLD", {"fl", "p", ""}},
    {"STOREP_FNC fn, p", 42, "STOREP_FNC", {"fn", "p", ""}},
    {"RETURN u", 43, "RETURN", {"u", "", ""}},
    {"NOT_F a, c", 44, "NOT_F", {"a", "", "c"}},
    {"NOT_V u, a", 45, "NOT_V", {"u", "", "a"}},
    {"NOT_S s, a", 46, "NOT_S", {"s", "", "a"}},
    {"NOT_ENT e, a", 47, "NOT_ENT", {"e", "", "a"}},
    {"NOT_FNC fn, a", 48, "NOT_FNC", {"fn", "", "a"}},
    {"IF s, top", 49, "IF", {"s", "top", ""}},
    {"IFNOT a, top", 50, "IFNOT", {"a", "top", ""}},
    {"CALL0 fn", 51, "CALL0", {"fn", "", ""}},
    {"CALL1 fn", 52, "CALL1", {"fn", "", ""}},
    {"CALL2 fn", 53, "CALL2", {"fn", "", ""}},
    {"CALL3 fn", 54, "CALL3", {"fn", "", ""}},
    {"CALL4 fn", 55, "CALL4", {"fn", "", ""}},
    {"CALL5 fn", 56, "CALL5", {"fn", "", ""}},
    {"CALL6 fn", 57, "CALL6", {"fn", "", ""}},
    {"CALL7 fn", 58, "CALL7", {"fn", "", ""}},
    {"CALL8 fn", 59, "CALL8", {"fn", "", ""}},
    {"STATE a, fn", 60, "STATE", {"a", "fn", ""}},
    {"GOTO top", 61, "GOTO", {"top", "", ""}},
    {"AND a, b, c", 62, "AND", {"a", "b", "c"}},
    {"OR a, b, c", 63, "OR", {"a", "b", "c"}},
    {"BITAND a, b, c", 64, "BITAND", {"a", "b", "c"}},
    {"BITOR a, b, c", 65, "BITOR", {"a", "b", "c"}},
};

TEST(ProgramAssembler, EveryOpcodeAssemblesToItsNumberAndOperands)
{
    // Gathers the distinct opcode numbers tested, for the completeness check after the loop.
    std::set<int> seen;
    for (const OpcodeCase &c : opcode_cases) {
        SCOPED_TRACE(c.line);
        // The locals cover the operand types the table needs, because the assembler rejects an
        // operand of the wrong type. The label top stands directly before the tested statement.
        // The closing DONE is needed since a function must end with RETURN, DONE or GOTO, which
        // most of the tested lines are not.
        std::string source = "function f()\n"
                             "    local float a\n    local float b\n    local float c\n"
                             "    local vector u\n    local vector v\n    local vector w\n"
                             "    local string s\n    local string t\n"
                             "    local entity e\n    local entity e2\n"
                             "    local field fl\n    local function fn\n    local pointer p\n"
                             "top:\n    " +
                             std::string(c.line) + "\n    DONE\nend\n";
        std::vector<uint8_t> bytes = AssembleOk(source);
        ProgramImage image = Image(bytes);
        int f = FindFunction(image, "f");
        ASSERT_GT(f, 0);
        // Declarations of locals and labels add no statements, so the function's first statement
        // is the one under test.
        const program_statement_t &s =
            image.statements[size_t(image.functions[size_t(f)].first_statement)];
        EXPECT_EQ(s.op, c.number);
        ASSERT_NE(Opcode_Info(s.op), nullptr);
        EXPECT_STREQ(Opcode_Info(s.op)->printed, c.printed);
        const uint16_t got[3] = {s.a, s.b, s.c};
        for (int i = 0; i < 3; i++) {
            std::string name = c.operands[i];
            if (name.empty() || name == "top") {
                EXPECT_EQ(got[i], 0) << "operand " << i; // a branch to itself is 0
                continue;
            }
            // Locals have entries in the global definitions, so an operand can be checked by
            // comparing it with the slot of the local's name.
            const program_def_t *d = FindDef(image, image.globaldefs, name.c_str());
            ASSERT_NE(d, nullptr) << name;
            EXPECT_EQ(got[i], d->ofs) << "operand " << i;
        }
        // The round trip shows that the disassembler writes a name the assembler can tell apart.
        // For the LOAD_ opcodes the shared printed name INDIRECT would not be enough to get the
        // same number back.
        ExpectRoundTrip(bytes);
        seen.insert(c.number);
    }
    // A set drops repeats, so the size equals OP_COUNT only when the table covers that many
    // different opcodes. Adding an opcode without a row here makes this fail.
    EXPECT_EQ(seen.size(), size_t(OP_COUNT));
}

TEST(ProgramAssembler, BranchesAreDisplacementsFromTheBranch)
{
    // A branch stores the target's statement index minus its own. The numbers beside the source
    // lines count from the first statement of f, and the label lines take no number.
    ProgramImage image = Image(AssembleOk("function f()\n"
                                          "    local float x\n"
                                          "back:\n"
                                          "    ADD_F x, 1, x\n" // +0
                                          "    IF x, ahead\n"   // +1 -> +4
                                          "    IFNOT x, back\n" // +2 -> +0
                                          "    GOTO -3\n"       // +3, written as a number
                                          "ahead:\n"
                                          "    RETURN\n" // +4
                                          "end\n"));
    int first = image.functions[size_t(FindFunction(image, "f"))].first_statement;
    // The operands are unsigned 16-bit words, so they are cast to int16_t to see the sign. IF at
    // +1 going to +4 gives 3. IFNOT at +2 going back to +0 gives -2, which is stored as 65534.
    // GOTO -3 is kept as written.
    EXPECT_EQ(int16_t(image.statements[size_t(first + 1)].b), 3);
    EXPECT_EQ(int16_t(image.statements[size_t(first + 2)].b), -2);
    EXPECT_EQ(int16_t(image.statements[size_t(first + 3)].a), -3);
    EXPECT_EQ(image.statements[size_t(first + 4)].op, OP_RETURN);
    // RETURN was written without an operand, which leaves the operand 0.
    EXPECT_EQ(image.statements[size_t(first + 4)].a, 0);
}

// ------------------------------------------------------------------ declarations

TEST(ProgramAssembler, CallStoresArgumentsInParameterSlotsByType)
{
    // A call line expands to one store per argument, the call itself, and a store of the result if
    // "->" names a target. The first call thus makes statements 0 to 4 and the second 5 to 7. The
    // second also shows that f may call itself before its end is reached.
    ProgramImage image = Image(AssembleOk("builtin tell 24 (entity, float, string)\n"
                                          "function f(float n, vector at)\n"
                                          "    local float r\n"
                                          "    call tell, self, n, \"hi\" -> r\n"
                                          "    call f, 2, at\n"
                                          "    RETURN r\n"
                                          "end\n"));
    int f = FindFunction(image, "f");
    const program_function_t &fn = image.functions[size_t(f)];
    EXPECT_EQ(fn.num_parms, 2);
    EXPECT_EQ(fn.parm_size[0], 1);
    EXPECT_EQ(fn.parm_size[1], 3);
    // The count covers parameters as well as declared locals: 1 for n, 3 for at and 1 for r.
    EXPECT_EQ(fn.locals, 5); // n, at (3 slots) and r
    const program_def_t *r = FindDef(image, image.globaldefs, "r");
    const program_def_t *at = FindDef(image, image.globaldefs, "at");
    ASSERT_TRUE(r && at);
    EXPECT_EQ(fn.parm_start, FindDef(image, image.globaldefs, "n")->ofs);
    // The pointer refers into image.statements, so s[i] is the i-th statement of f while image
    // lives.
    const program_statement_t *s = &image.statements[size_t(fn.first_statement)];
    EXPECT_EQ(s[0].op, OP_STORE_ENT);
    EXPECT_EQ(s[0].a, GLOBAL_SELF);
    // Parameter areas are three slots apart whatever the argument's type, so the second argument
    // goes to slot 7 even though the first one is a single entity.
    EXPECT_EQ(s[0].b, OFS_PARM(0));
    EXPECT_EQ(s[1].op, OP_STORE_F);
    EXPECT_EQ(s[1].b, OFS_PARM(1));
    EXPECT_EQ(s[2].op, OP_STORE_S);
    EXPECT_EQ(s[2].b, OFS_PARM(2));
    // A string global holds an offset into the string area, not the text, so it takes two steps to
    // reach the characters.
    EXPECT_STREQ(ProgramImage_String(image, int32_t(image.globals[s[2].a])), "hi");
    EXPECT_EQ(s[3].op, OP_CALL3);
    // The call's operand is a global slot, and that slot's value is the function index. This is
    // why a call can also go through a function variable.
    EXPECT_EQ(image.globals[s[3].a], uint32_t(FindFunction(image, "tell")));
    // The result is copied from the return slot with the store that fits r, a float.
    EXPECT_EQ(s[4].op, OP_STORE_F);
    EXPECT_EQ(s[4].a, OFS_RETURN);
    EXPECT_EQ(s[4].b, r->ofs);
    // The second call names no result, so no copy from the return slot comes after it and the
    // eight statements checked here end with its CALL2.
    EXPECT_EQ(s[5].op, OP_STORE_F);
    EXPECT_EQ(s[6].op, OP_STORE_V);
    EXPECT_EQ(s[6].a, at->ofs);
    EXPECT_EQ(s[6].b, OFS_PARM(1));
    EXPECT_EQ(s[7].op, OP_CALL2);
    const program_function_t &tell = image.functions[size_t(FindFunction(image, "tell"))];
    // A builtin has no statements of its own. Its number is stored negated in first_statement, so
    // builtin 24 gives -24.
    EXPECT_EQ(tell.first_statement, -24);
    EXPECT_EQ(tell.num_parms, 3);
}

TEST(ProgramAssembler, DeclarationsSetDefinitionsAndValues)
{
    // Values are written in several forms here: decimal, exponent, quoted vector, escaped string,
    // raw hexadecimal bits and a function name. The last line can name main because the function
    // is declared above it.
    ProgramImage image = Image(AssembleOk("global save float lives = 3\n"
                                          "global vector home = '1 -2.5 1e3'\n"
                                          "global string greeting = \"a\\\"b\\n\\x01\"\n"
                                          "global float pinned @300 = -0\n"
                                          "field float gravity @120\n"
                                          "const float 7\n"
                                          "set spawn_parm_3 = 0x40490fdb\n"
                                          "set @400 = 2\n"
                                          "function main()\n"
                                          "    ADD_F lives, 7, lives\n"
                                          "    ADD_F lives, 7, pinned\n"
                                          "    DONE\n"
                                          "end\n"
                                          "set main_fn = main\n"));
    const program_def_t *lives = FindDef(image, image.globaldefs, "lives");
    ASSERT_NE(lives, nullptr);
    // The save mark is a flag bit combined with the type in one number, so code that wants the
    // plain type has to mask it off.
    EXPECT_EQ(lives->type, ev_float | DEF_SAVEGLOBAL);
    EXPECT_EQ(std::bit_cast<float>(image.globals[lives->ofs]), 3.0f);
    const program_def_t *home = FindDef(image, image.globaldefs, "home");
    EXPECT_EQ(std::bit_cast<float>(image.globals[home->ofs + 1u]), -2.5f);
    EXPECT_EQ(std::bit_cast<float>(image.globals[home->ofs + 2u]), 1000.0f);
    // Declaring a vector also defines names for its parts, so home_y is one slot after home.
    EXPECT_EQ(FindDef(image, image.globaldefs, "home_y")->ofs, home->ofs + 1);
    const program_def_t *greeting = FindDef(image, image.globaldefs, "greeting");
    EXPECT_STREQ(ProgramImage_String(image, int32_t(image.globals[greeting->ofs])), "a\"b\n\x01");
    EXPECT_EQ(FindDef(image, image.globaldefs, "pinned")->ofs, 300);
    // This compares bits because -0 equals 0 as a float, so a float comparison could not tell
    // whether the sign was kept.
    EXPECT_EQ(image.globals[300], 0x80000000u);
    EXPECT_EQ(std::bit_cast<float>(image.globals[400]), 2.0f);
    // A hexadecimal value goes into the slot as raw bits with no conversion. spawn_parm_1 is slot
    // 41, which makes spawn_parm_3 slot 43.
    EXPECT_EQ(image.globals[43], 0x40490fdbu);
    EXPECT_EQ(FindDef(image, image.fielddefs, "gravity")->ofs, 120);
    // The count is the highest field slot in use plus one, so pinning gravity at 120 gives 121
    // even though slots below it are unused.
    EXPECT_EQ(image.field_count, 121);
    EXPECT_EQ(image.globals[GLOBAL_MAIN_FN], uint32_t(FindFunction(image, "main")));
    // The declared constant is the one both uses of the literal 7 share.
    int first = image.functions[size_t(FindFunction(image, "main"))].first_statement;
    // The literal 7 is the middle operand of both ADD_F statements, so equal operands there mean
    // one shared slot.
    uint16_t seven = image.statements[size_t(first)].b;
    EXPECT_EQ(image.statements[size_t(first + 1)].b, seven);
    EXPECT_EQ(std::bit_cast<float>(image.globals[seven]), 7.0f);
}

TEST(ProgramAssembler, ConstantsAreSharedByTypeAndBitPattern)
{
    // Three constants look like zero in this source. The two plain zeros share one slot, -0 has a
    // different bit pattern, and the quoted "0" is of another type, so a constant's type has to be
    // part of the look-up as well as its bits.
    ProgramImage image = Image(AssembleOk("function f()\n"
                                          "    local float x\n"
                                          "    ADD_F 0, 0, x\n"
                                          "    ADD_F -0, 1, x\n"
                                          "    STORE_S \"0\", parm0\n"
                                          "    DONE\n"
                                          "end\n"));
    int first = image.functions[1].first_statement;
    const program_statement_t *s = &image.statements[size_t(first)];
    EXPECT_EQ(s[0].a, s[0].b);
    EXPECT_NE(s[1].a, s[0].a) << "-0 is a constant of its own";
    EXPECT_NE(s[2].a, s[0].a) << "a string constant is not a float constant";
}

// Every declaration form and statement form survives disassembly unchanged.
TEST(ProgramAssembler, DisassemblyAssemblesBackToTheSameBytes)
{
    // The sources reach for forms that are easy to lose in the text: an empty program, pinned
    // slots, a repeated constant, nan and -inf, an opcode number beyond the table (raw 99), and
    // bare slots such as @700. The "locals 12" is larger than the 9 slots f declares, so the count
    // has to be written out and cannot be worked out again from the locals.
    const char *sources[] = {
        "",
        "global float a\nglobal vector b = '0.1 -0 3'\nglobal string c = \"tab\\there\"\n"
        "global entity d\nglobal field e = origin_y\nglobal function g\nglobal pointer h\n"
        "global save float kept = 5\nglobal float far @1000 = 1\n",
        "field float f1\nfield vector f2\nfield string f3 @200\nfield entity f4\n"
        "field function f5\nfield field f6\nfield pointer f7\n",
        "const float 1.5\nconst vector '1 2 3'\nconst string \"x\"\nconst float 1.5\n"
        "const entity 0x00000004\nconst float nan\nconst float -inf\n",
        "builtin b1 1\nbuiltin b2 2 (entity, vector) @40 locals 3\n"
        "source \"other.kasm\"\nbuiltin b3 82 (vector, float)\n",
        "function f(float x @500, vector y, string z) locals 12\n"
        "    local float w\n"
        "    local vector v\n"
        "again:\n"
        "    MUL_F x, 2.5, w\n"
        "    IFNOT w, again\n"
        "    STORE_V y, v\n"
        "    raw 99, 1, 2, 3\n"
        "    STORE_F @700, @701\n"
        "    call f, w, '1 2 3', \"s\" -> w\n"
        "    GOTO again\n"
        "end\n"
        "function g()\n"
        "    local float x\n" // the same name as f's parameter
        "    STATE 1, f\n"
        "    LOAD_F self, origin_z, x\n"
        "    RETURN x\n"
        "end\n"
        "set main_fn = g\nset self = 0x00000010\nset forward_vector_y = 0.5\n"
        "set @800 = 0x00000000\n",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        ExpectRoundTrip(AssembleOk(source));
    }
}

// The text names what it can: locals, globals, fields, literals and labels,
// not raw slots (which would still assemble back, but unreadably).
TEST(ProgramDisassembler, PrintsNamesLiteralsAndLabels)
{
    // Some of the source cannot come back as written. The label top returns as L0, the call line
    // returns as its stores and CALL2, and the string parameter of bprint returns as float,
    // because the file keeps a parameter's size and both types take one slot.
    std::vector<uint8_t> bytes = AssembleOk("global float score\n"
                                            "builtin bprint 23 (float, string)\n"
                                            "function Add(float a, vector v)\n"
                                            "    local float t\n"
                                            "top:\n"
                                            "    LOAD_F self, origin_z, t\n"
                                            "    ADD_F t, 1.5, score\n"
                                            "    IFNOT score, top\n"
                                            "    call bprint, 2, \"hi\\n\"\n"
                                            "    RETURN v\n"
                                            "end\n"
                                            "set main_fn = Add\n");
    std::string text, error;
    ASSERT_TRUE(DisassembleProgram(bytes, &text, &error)) << error;
    // The constants are listed after the function in the order its statements first use them.
    // Without such lines their slots would not be declared in the text, though literals in the
    // statements already show their values.
    const char *expected = "global float score\n"
                           "\n"
                           "source \"t.kasm\"\n"
                           "builtin bprint 23 (float, float)\n"
                           "\n"
                           "function Add(float a, vector v)\n"
                           "    local float t\n"
                           "L0:\n"
                           "    LOAD_F self, origin_z, t\n"
                           "    ADD_F t, 1.5, score\n"
                           "    IFNOT score, L0\n"
                           "    STORE_F 2, parm0\n"
                           "    STORE_S \"hi\\n\", parm1\n"
                           "    CALL2 bprint\n"
                           "    RETURN v\n"
                           "end\n"
                           "const float 1.5\n"
                           "const float 2\n"
                           "const string \"hi\\n\"\n"
                           "\n"
                           "set main_fn = Add\n";
    // The first line of the text is left out of the comparison, so its wording can change without
    // breaking this test. The rest must match exactly, including blank lines.
    size_t body = text.find('\n');
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(text.substr(body + 1), expected);
}

TEST(ProgramAssembler, DemoProgramHasEveryEntryPointAndSpawnFunction)
{
    std::string path = std::string(KORVATH_SOURCE_DIR) + "/demo/progs/mpprogs.kasm";
    std::string source = ReadFile(path);
    // ReadFile returns an empty string for a missing file, so this stops the test with the path in
    // the message.
    ASSERT_FALSE(source.empty()) << path;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(AssembleProgram(source, "mpprogs.kasm", &bytes, &error)) << error;
    ProgramImage image = Image(bytes);

    const struct {
        int slot;
        const char *function;
    } entry_points[] = {
        {GLOBAL_MAIN_FN, "main"},
        {GLOBAL_START_FRAME_FN, "StartFrame"},
        {GLOBAL_PLAYER_PRE_THINK_FN, "PlayerPreThink"},
        {GLOBAL_PLAYER_POST_THINK_FN, "PlayerPostThink"},
        {GLOBAL_CLIENT_KILL_FN, "ClientKill"},
        {GLOBAL_CLIENT_CONNECT_FN, "ClientConnect"},
        {GLOBAL_PUT_CLIENT_IN_SERVER_FN, "PutClientInServer"},
        {GLOBAL_CLIENT_DISCONNECT_FN, "ClientDisconnect"},
        {GLOBAL_SET_NEW_PARMS_FN, "SetNewParms"},
        {GLOBAL_SET_CHANGE_PARMS_FN, "SetChangeParms"},
    };
    for (const auto &e : entry_points) {
        int f = FindFunction(image, e.function);
        ASSERT_GT(f, 0) << e.function;
        // A positive first_statement means the function has a body in the program. A builtin would
        // be negative and "no function" is 0.
        EXPECT_GT(image.functions[size_t(f)].first_statement, 0) << e.function;
        // Finding the function by name is not enough. The engine slot must hold its index, which
        // is what a line such as "set main_fn = main" does.
        EXPECT_EQ(image.globals[e.slot], uint32_t(f)) << e.function;
    }

    // A spawn function for every class the demo level uses.
    std::set<std::string> classes = {"worldspawn", "info_player_start", "info_player_deathmatch",
                                     "func_door", "light"};
    std::string level = ReadFile(std::string(KORVATH_SOURCE_DIR) + "/demo/maps/start.lvl");
    const std::string key = "\"classname\"";
    // Picks the value after each key by its quotes. For the text "classname" "light" with the key
    // at 0, the key is 11 long, the value's quotes are at 12 and 18, and the 5 characters from 13
    // give light.
    for (size_t at = level.find(key); at != std::string::npos; at = level.find(key, at + 1)) {
        size_t open = level.find('"', at + key.size());
        // Without the test for npos, open + 1 would wrap round to 0 and the search would start
        // again at the top of the file, finding an unrelated quote.
        size_t close = open == std::string::npos ? open : level.find('"', open + 1);
        ASSERT_NE(close, std::string::npos);
        classes.insert(level.substr(open + 1, close - open - 1));
    }
    for (const std::string &c : classes) {
        int f = FindFunction(image, c.c_str());
        ASSERT_GT(f, 0) << c;
        EXPECT_GT(image.functions[size_t(f)].first_statement, 0) << c;
    }
    ExpectRoundTrip(bytes);
}

// ------------------------------------------------------------------ errors

struct ErrorCase {
    const char *source;
    // The complete message, with file name and line, compared character by character. Changing the
    // wording in the assembler means changing it here.
    const char *error;
};

// The line reported depends on the error. A missing end points to the function's first line, a
// missing final RETURN to the end line, an unknown label to the branch that uses it, and a double
// definition to the second one. Limits are tested near or just past the edge: slots run from 0 to
// 32767, so @32768 fails, and a branch of 40000 does not fit a signed 16-bit operand.
const ErrorCase error_cases[] = {
    {"global float x\nglobal float x\n", "t.kasm:2: x is already defined"},
    {"global float self\n", "t.kasm:1: self is already defined"},
    {"global void x\n", "t.kasm:1: a global cannot be void"},
    {"global int x\n", "t.kasm:1: unknown type int"},
    {"field vector origin\n", "t.kasm:1: origin is already defined"},
    {"\n\nfunction f()\n    FOO\nend\n", "t.kasm:4: unknown opcode FOO"},
    {"function f()\n    local vector v\n    ADD_F v, 1, v\n    DONE\nend\n",
     "t.kasm:3: operand a must be float, not vector"},
    {"function f()\n    ADD_F 'a b c', 1, parm0\nend\n",
     "t.kasm:2: a vector is written 'x y z' with three numbers"},
    {"function f()\n    ADD_F nothing, 1, parm0\n    DONE\nend\n",
     "t.kasm:2: nothing is not defined"},
    {"function f()\n    GOTO nowhere\nend\n", "t.kasm:2: label nowhere is not defined"},
    {"function f()\nlast:\n    DONE\nlast:\nend\n", "t.kasm:4: label last is already defined"},
    {"function f()\n    GOTO last\nlast:\nend\n",
     "t.kasm:2: label last is not followed by a statement"},
    {"function f()\n    ADD_F 1, 2, parm0\nend\n",
     "t.kasm:3: function f must end with RETURN, DONE or GOTO"},
    {"function f()\nend\n", "t.kasm:2: function f has no statements"},
    {"function f()\n    DONE\n", "t.kasm:1: function f has no end"},
    {"function f()\n    STORE_F 1\nend\n", "t.kasm:2: STORE_F needs more operands"},
    {"function f()\n    DONE 1, 2\nend\n", "t.kasm:2: DONE has too many operands"},
    {"function f()\n    call f, 1, 2, 3, 4, 5, 6, 7, 8, 9\nend\n",
     "t.kasm:2: call takes at most 8 arguments"},
    {"function f(float a, float b, float c, float d, float e, float g, float h, float i, "
     "float j)\n",
     "t.kasm:1: at most 8 parameters"},
    {"global string s = \"open\n", "t.kasm:1: unterminated string"},
    {"global string s = \"\\q\"\n", "t.kasm:1: unknown escape \\q"},
    {"global string s = \"\\x4\"\n", "t.kasm:1: \\x needs two hexadecimal digits"},
    {"global float x = \"text\"\n", "t.kasm:1: not a float value"},
    {"builtin b 83\n", "t.kasm:1: builtin number must be 1..82"},
    {"builtin b 0\n", "t.kasm:1: builtin number must be 1..82"},
    {"set main_fn = nothing\n", "t.kasm:1: nothing is not a function"},
    {"set nothing = 1\n", "t.kasm:1: set needs a declared global or @slot"},
    {"global float x @500 = 1\nset x = 2\n", "t.kasm:2: slot 500 already has a value"},
    {"global float x @40000\n", "t.kasm:1: global slots exhausted (at most 32768)"},
    {"function f()\n    STORE_F @32768, @0\n    DONE\nend\n", "t.kasm:2: slot out of range"},
    {"function f()\n    GOTO 40000\nend\n", "t.kasm:2: branch too far"},
    {"function f()\n    raw 1, 2, 3\nend\n", "t.kasm:2: raw needs opcode, a, b, c"},
    {"function f()\n    local float x\n    local float x\n",
     "t.kasm:3: x is already defined in this function"},
    {"end\n", "t.kasm:1: end without function"},
    {"global float x ?\n", "t.kasm:1: unexpected '?'"},
    {"frobnicate\n", "t.kasm:1: unknown declaration frobnicate"},
    {"function f()\n    ADD_F 1, 2, parm0 -> x\nend\n", "t.kasm:2: -> is only for call"},
};

TEST(ProgramAssembler, SourceErrorsNameTheLineAndGiveNoOutput)
{
    for (const ErrorCase &c : error_cases) {
        SCOPED_TRACE(c.source);
        // The output starts with some bytes in it, so finding it empty afterwards shows that a
        // failed call clears it and does not merely leave it alone.
        std::vector<uint8_t> out = {1, 2, 3};
        std::string error;
        EXPECT_FALSE(AssembleProgram(c.source, "t.kasm", &out, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.empty());
    }
}

// ------------------------------------------------------------------ bad files

TEST(ProgramDisassembler, RefusesMalformedFiles)
{
    // A valid program serves as the base. Each case spoils one thing in its own copy, so the error
    // reported can come from that change alone.
    const std::vector<uint8_t> good = AssembleOk("global string s = \"x\"\n");
    program_header_t h;
    ProgramHeader_Read(good.data(), &h);
    struct Case {
        const char *what;
        size_t offset; // header word to patch, or SIZE_MAX to truncate
        // The word written at offset, or the new file size when truncating.
        uint32_t value;
        std::string error;
    };
    // Each message is checked with its numbers. The value 0x7ffffff0 is 2147483632 and 0xffffffff
    // reads as -1 because the header words are signed. Shortening the string area by one makes it
    // end on the last character of a string instead of its NUL. Messages that depend on the layout
    // are built from the header of the good file.
    const Case cases[] = {
        {"truncated", SIZE_MAX, 10, "file too short for a program header (10 bytes)"},
        {"version", 0, 7, "wrong version number (7 should be 6)"},
        {"check", 4, 1, "wrong header check (1 should be 54730)"},
        {"statements", 8, 0x7ffffff0,
         "the statements (offset 2147483632, count 1) lie outside the file"},
        {"negative count", 20, 0xffffffff,
         "the global definitions (offset " + std::to_string(h.ofs_globaldefs) +
             ", count -1) lie outside the file"},
        {"string area", 44, uint32_t(h.num_strings - 1), "the string area does not end with a NUL"},
        {"field count", 56, 0x10000, "bad field count 65536"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        if (c.offset == SIZE_MAX)
            bytes.resize(c.value);
        else
            WriteU32(&bytes[c.offset], c.value);
        std::string text, error;
        EXPECT_FALSE(DisassembleProgram(bytes, &text, &error));
        EXPECT_EQ(error, c.error);
    }

    // A definition whose name lies outside the string area.
    std::vector<uint8_t> bytes = good;
    // Patches the name in global definition 1: one record past the start of the table, then 4
    // bytes into the record. Valid name offsets are 0 to num_strings - 1, so num_strings is the
    // first one outside.
    WriteU32(&bytes[size_t(h.ofs_globaldefs + PROGRAM_DEF_SIZE + 4)], uint32_t(h.num_strings));
    std::string text, error;
    EXPECT_FALSE(DisassembleProgram(bytes, &text, &error));
    EXPECT_EQ(error, "global definition 1 has a bad name " + std::to_string(h.num_strings));
}

// ------------------------------------------------------------------ the tools

TEST(ProgramAssemblerTool, WritesTheProgramOrNothing)
{
    std::string tool = std::string(KORVATH_BINARY_DIR) + "/tools/korvath-asm";
    // The tool is a separate program that may not be built along with the tests, so its absence
    // skips the test instead of failing it.
    if (!std::ifstream(tool)) GTEST_SKIP() << "korvath-asm is not built";
    std::string dir = testing::TempDir() + "asm_tool_test";
    // The quotes keep a path with spaces as one shell word, and -p makes an existing directory
    // from an earlier run no error.
    std::string mkdir = "mkdir -p '" + dir + "'";
    ASSERT_EQ(std::system(mkdir.c_str()), 0);
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before the tool is started.
    std::ofstream(dir + "/good.kasm") << "function main()\n    DONE\nend\n";
    std::ofstream(dir + "/bad.kasm") << "function main()\n    NOPE\nend\n";
    // Output left by an earlier run would spoil the checks: an old good.dat could hide a tool that
    // writes nothing, and an old bad.dat would look like output from the failing run. The results
    // are ignored because the files may not exist.
    std::remove((dir + "/good.dat").c_str());
    std::remove((dir + "/bad.dat").c_str());

    std::string run_good = "'" + tool + "' '" + dir + "/good.kasm' -o '" + dir + "/good.dat'";
    EXPECT_EQ(std::system(run_good.c_str()), 0);
    std::vector<uint8_t> expected;
    std::string error;
    // The file name passed here must be the path given to the tool, because it is stored in the
    // program's strings and another name would change the bytes.
    ASSERT_TRUE(
        AssembleProgram("function main()\n    DONE\nend\n", dir + "/good.kasm", &expected, &error));
    EXPECT_EQ(ReadFile(dir + "/good.dat"), std::string(expected.begin(), expected.end()));

    // The error output goes to a file so that the test can read the message back.
    std::string run_bad =
        "'" + tool + "' '" + dir + "/bad.kasm' -o '" + dir + "/bad.dat' 2>'" + dir + "/bad.err'";
    // A source error must give a non-zero exit status, which is how a build script notices it, and
    // must leave no output file behind.
    EXPECT_NE(std::system(run_bad.c_str()), 0);
    EXPECT_FALSE(std::ifstream(dir + "/bad.dat").good());
    // The message starts with the path exactly as given on the command line, and the file must
    // hold nothing but that one line.
    EXPECT_EQ(ReadFile(dir + "/bad.err"), dir + "/bad.kasm:2: unknown opcode NOPE\n");
}

} // namespace
