/*
 * Feeds entity text through the loader and checks the resulting slots, messages and spawn calls,
 * then the way back from slots to text in value printing and the console commands. The loaded
 * program adds fields of several value types, and its two spawn functions share one builtin that
 * records who was spawned, while a hook counts finished spawns. These counters are globals, so
 * SetUp clears them before each test.
 */
#include <cmath>
#include <limits>
#include <string>

#include "console/command_table.h"
#include "console/server_variables.h"
#include "progs_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "sys/print.h"

namespace
{

// References of the last eight spawned entities; the index wraps while spawn_count keeps the full
// total.
int spawned_self[8];
int spawn_count;
int flush_count;
void RecordSpawn()
{
    spawned_self[spawn_count++ % 8] = pr_globals[GLOBAL_SELF].i;
}
void CountFlush()
{
    flush_count++;
}

class EntityTextTest : public ProgsTest
{
  protected:
    void SetUp() override
    {
        ProgsTest::SetUp();
        ProgramBuilder p;
        p.Field("light_lev", ev_float);
        p.Field("target", ev_string);
        p.Field("use", ev_function);
        p.Field("aim_field", ev_field);
        p.Field("pointer_field", ev_pointer);
        p.Field("void_field", ev_void);
        // A vector field with its per-component names, as compilers emit them.
        uint16_t dest = p.Field("dest", ev_vector);
        // The components share the vector's slots, dest to dest + 2, so one value is reachable
        // under two names and printing has to avoid showing it twice.
        p.image.fielddefs.push_back({ev_float, dest, p.String("dest_x")});
        p.image.fielddefs.push_back({ev_float, uint16_t(dest + 1), p.String("dest_y")});
        p.image.fielddefs.push_back({ev_float, uint16_t(dest + 2), p.String("dest_z")});
        p.Builtin("light", 40); // the spawn function of class "light"
        p.Builtin("worldspawn", 40);
        Load(p);
        pr_builtins[40] = RecordSpawn;
        spawn_count = flush_count = 0;
        ed_after_spawn = CountFlush;
    }
    void TearDown() override
    {
        developer.value = 0;
        con_developer_on = false;
    }
    static slot_t *Fields(int n) { return ED_Fields(EDICT_NUM(n)); }
};

TEST_F(EntityTextTest, SpawnsWorldThenAllocatedEntities)
{
    ED_Float(EDICT_NUM(0), FIELD_MODEL_INDEX) = 1; // set by level spawning before the text
    sv.time = 1.0;
    std::string out = CaptureOutput([] {
        // The loader rewrites some keys: light sets light_lev, and angle 90 becomes the angles 0
        // 90 0. The key with a leading underscore is skipped without a message. The first block
        // fills entity 0, the second slot 33.
        ED_LoadFromFile("{ \"classname\" \"worldspawn\" \"message\" \"The Keep\" }\n"
                        "{ \"classname\" \"light\" \"light\" \"300\" \"angle\" \"90\"\n"
                        "  \"origin\" \"1 2 3\" \"_color\" \"1 0 0\" \"target\" \"t1\" }");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(pr_globals[GLOBAL_TIME].f, 1.0f);
    EXPECT_EQ(Fields(0)[FIELD_MODEL_INDEX].f, 1); // the world keeps what it had
    EXPECT_STREQ(PR_StringAt(Fields(0)[FIELD_MESSAGE].i), "The Keep");
    EXPECT_EQ(sv.num_edicts, 34);
    slot_t *light = Fields(33);
    EXPECT_EQ(light[ED_FindField("light_lev")->ofs].f, 300);
    EXPECT_EQ(light[FIELD_ANGLES].f, 0);
    EXPECT_EQ(light[FIELD_ANGLES + 1].f, 90);
    EXPECT_EQ(light[FIELD_ANGLES + 2].f, 0);
    EXPECT_EQ(light[FIELD_ORIGIN + 2].f, 3);
    EXPECT_STREQ(PR_StringAt(light[ED_FindField("target")->ofs].i), "t1");
    ASSERT_EQ(spawn_count, 2);
    EXPECT_EQ(spawned_self[0], 0);
    EXPECT_EQ(spawned_self[1], REF_FROM_EDICT(EDICT_NUM(33)));
    EXPECT_EQ(flush_count, 2);
}

TEST_F(EntityTextTest, DroppedEntitiesAndTheirMessages)
{
    developer.value = 1;
    con_developer_on = true;
    std::string out = CaptureOutput([] {
        ED_LoadFromFile("{ \"classname\" \"worldspawn\" }\n"
                        "{ \"_comment\" \"only a hidden key\" }\n"
                        "{ }\n"
                        "{ \"classname\" \"light\" \"spawn_flags\" \"2049\" }\n"
                        "{ \"classname\" \"func_door\" \"health\" \"5\" \"wait\" \"2\" }\n");
    });
    // The entity with only a hidden key is still in use when listed but has nothing to show; the
    // one without keys is already free. The light is dropped for its spawn_flags without a listing
    // and makes the count of 1. The door's unknown key is reported while parsing, so that line
    // precedes the complaint about its class.
    EXPECT_EQ(out, "No classname for:\n"
                   "No classname for:\n"
                   "FREE\n"
                   "wait is not a field\n"
                   "No spawn function for:\n"
                   "classname      func_door\n"
                   "health           5.0\n"
                   "1 entities inhibited\n");
    EXPECT_EQ(spawn_count, 1); // the world only
    for (int n = 33; n < sv.num_edicts; n++)
        EXPECT_TRUE(EDICT_NUM(n)->free) << n;
}

TEST_F(EntityTextTest, MalformedTextStopsTheServer)
{
    // The texts fail at different stages: outside a block, after a value, after a key, or while a
    // value is converted. The entity number already fails inside EDICT_NUM, so the parser's own
    // error does not appear.
    const std::pair<const char *, const char *> cases[] = {
        {"classname worldspawn", "ED_LoadFromFile: found classname when expecting {"},
        {"{ \"classname\" \"worldspawn\"", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\"", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\" }", "ED_ParseEntity: closing brace without data"},
        {"{ \"use\" \"no_such_function\" }", "ED_ParseEdict: parse error"},
        {"{ \"enemy\" \"768\" }", "EDICT_NUM: bad number 768"},
    };
    for (const auto &c : cases)
        EXPECT_SV_ERROR(ED_LoadFromFile(c.first), c.second) << c.first;
    EXPECT_FATAL_OUTPUT(ED_LoadFromFile("{ \"use\" \"nothing\" }"),
                        "Can't find function nothing\nSV_Error: ED_ParseEdict: parse error\n");
}

TEST_F(EntityTextTest, FieldValuesByType)
{
    slot_t *base = Fields(40);
    auto parse = [&](const char *field, const char *text) {
        return ED_ParseFieldValue(base, ED_FindField(field), text);
    };
    const auto slot = [&](const char *field) { return base + ED_FindField(field)->ofs; };
    // Reading stops at the first character that is not part of the number. Text without a number
    // gives 0 and still counts as success.
    EXPECT_TRUE(parse("health", "12.5xyz"));
    EXPECT_EQ(slot("health")->f, 12.5f);
    EXPECT_TRUE(parse("health", "none"));
    EXPECT_EQ(slot("health")->f, 0);
    EXPECT_TRUE(parse("origin", "1 -2"));
    EXPECT_EQ(slot("origin")[1].f, -2);
    EXPECT_EQ(slot("origin")[2].f, 0);
    // The 1 stored by the parse above is overwritten: missing components become 0 instead of
    // keeping their old value.
    EXPECT_TRUE(parse("origin", ""));
    EXPECT_EQ(slot("origin")[0].f, 0);
    EXPECT_TRUE(parse("enemy", "3"));
    EXPECT_EQ(slot("enemy")->i, REF_FROM_EDICT(EDICT_NUM(3)));
    // Values are decimal numbers only: no hexadecimal or quoted-character forms,
    // and a second point ends the number.
    const std::pair<const char *, float> floats[] = {
        {"1.5.5", 1.5f}, {"0x10", 0}, {"'a", 0}, {" 7", 7}, {"-.25", -0.25f},
    };
    for (const auto &[text, value] : floats) {
        EXPECT_TRUE(parse("health", text));
        EXPECT_EQ(slot("health")->f, value) << text;
    }
    // Long numbers: padding zeros count for nothing, and a number longer than
    // any float still ends where its digits do.
    const std::pair<std::string, float> long_floats[] = {
        {std::string(80, '0') + "5", 5},
        {std::string(63, '1') + ".5", std::numeric_limits<float>::infinity()},
        {"-" + std::string(62, '9') + ".", -std::numeric_limits<float>::infinity()},
    };
    for (const auto &[text, value] : long_floats)
        EXPECT_EQ(ED_ParseDecimal(text.c_str()), value) << text;
    EXPECT_TRUE(std::signbit(ED_ParseDecimal("-0"))); // a negative zero is true to IF
    // Each word follows the same rules, and the rest of a word is skipped: after 1.2 the .3 does
    // not become the third component.
    EXPECT_TRUE(parse("origin", "0x10 1.2.3 'a"));
    EXPECT_EQ(slot("origin")[0].f, 0);
    EXPECT_EQ(slot("origin")[1].f, 1.2f);
    EXPECT_EQ(slot("origin")[2].f, 0);
    EXPECT_TRUE(parse("enemy", "0x3"));
    EXPECT_EQ(slot("enemy")->i, 0);
    EXPECT_TRUE(parse("enemy", "4.9"));
    EXPECT_EQ(slot("enemy")->i, REF_FROM_EDICT(EDICT_NUM(4)));
    EXPECT_TRUE(parse("use", "light"));
    // Functions are stored as an index into pr_functions and fields as their slot offset; an
    // unknown field name fails and is named in the output.
    EXPECT_EQ(slot("use")->i, ED_FindFunction("light") - pr_functions);
    EXPECT_TRUE(parse("aim_field", "health"));
    EXPECT_EQ(slot("aim_field")->i, FIELD_HEALTH);
    EXPECT_EQ(CaptureOutput([&] { EXPECT_FALSE(parse("aim_field", "nothing")); }),
              "Can't find field nothing\n");
    // Pointer and void fields accept the text but the pointer slot is not written, so the 77
    // survives.
    slot("pointer_field")->i = 77;
    EXPECT_TRUE(parse("pointer_field", "5"));
    EXPECT_TRUE(parse("void_field", "5"));
    EXPECT_EQ(slot("pointer_field")->i, 77);
}

TEST_F(EntityTextTest, EscapedStrings)
{
    // Backslash n becomes a newline. Before the x the pair shrinks to one backslash and the x is
    // lost; a final lone backslash stays. In the fourth case the first two backslashes pair up,
    // leaving a plain n behind.
    const std::pair<const char *, const char *> cases[] = {
        {"a\\nb", "a\nb"}, {"a\\xb", "a\\b"}, {"end\\", "end\\"}, {"\\\\n", "\\n"}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ED_CopyEscapedString(c.first), c.second) << c.first;
}

TEST_F(EntityTextTest, ValueTexts)
{
    slot_t v[3];
    auto text = [&](int type, int32_t bits) {
        v[0].i = bits;
        return std::string(PR_ValueText(type, v));
    };
    v[1].f = 2;
    v[2].f = -3.25f;
    EXPECT_EQ(text(ev_void, 0), "void");
    EXPECT_EQ(text(ev_string, ED_FindField("origin")->name), "origin");
    // A number that no string has yields a text here, where PR_StringAt would end the server.
    EXPECT_EQ(text(ev_string, 1 << 30), "bad string 1073741824");
    v[0].f = 1.25f;
    // The save flag does not affect the choice of type. 1.25 and -3.25 lie exactly halfway between
    // two tenths and round to the even digit, 1.2 and -3.2.
    EXPECT_EQ(std::string(PR_ValueText(ev_float | DEF_SAVEGLOBAL, v)), "  1.2");
    EXPECT_EQ(std::string(PR_ValueText(ev_vector, v)), "'  1.2   2.0  -3.2'");
    EXPECT_EQ(text(ev_entity, REF_FROM_EDICT(EDICT_NUM(12))), "entity 12");
    EXPECT_EQ(text(ev_field, FIELD_ORIGIN), ".origin");
    EXPECT_EQ(text(ev_field, 4000), ".<no field 4000>");
    EXPECT_EQ(text(ev_function, int32_t(ED_FindFunction("light") - pr_functions)), "light()");
    EXPECT_EQ(text(ev_function, 9999), "<bad function 9999>()");
    EXPECT_EQ(text(ev_pointer, 5), "pointer");
    EXPECT_EQ(text(9, 0), "bad type 9");
}

TEST_F(EntityTextTest, PrintShowsNonzeroFieldsOnce)
{
    edict_t *e = EDICT_NUM(35);
    int dest = ED_FindField("dest")->ofs;
    // Only the middle component is nonzero, yet the line shows the whole vector, and the component
    // definitions at the same slots add no lines.
    ED_Fields(e)[dest + 1].f = 4;
    EXPECT_EQ(CaptureOutput([&] { ED_Print(e); }), "dest           '  0.0   4.0   0.0'\n");
    e->free = 1;
    EXPECT_EQ(CaptureOutput([&] { ED_Print(e); }), "FREE\n");
}

std::string Line(const std::string &name, const std::string &value)
{
    // Pads to the 15-column names of ED_Print. A name must not be longer than 15 characters, since
    // the unsigned subtraction would wrap.
    return name + std::string(15 - name.size(), ' ') + value + "\n";
}

TEST_F(EntityTextTest, EdictCommands)
{
    PR_Init();
    sv.num_edicts = 35;
    edict_t *a = EDICT_NUM(33), *b = EDICT_NUM(34);
    static const char model[] = "progs/a.mdl";
    ED_Int(a, FIELD_MODEL) = PR_StringNumber(model);
    ED_Float(a, FIELD_SOLID) = SOLID_BBOX;
    ED_Float(a, FIELD_MOVE_TYPE) = MOVETYPE_STEP;
    ED_Float(a, FIELD_HEALTH) = 7;
    ED_Float(b, FIELD_MOVE_TYPE) = MOVETYPE_STEP;
    b->free = 1;
    // Entity 34 is free, so 34 of the 35 are active and its step movement is not counted; entity
    // 33 alone makes each 1.
    EXPECT_EQ(CaptureOutput([] { Cmd_ExecuteLine("edictcount"); }),
              "num_edicts: 35\nactive    : 34\nview      :  1\ntouch     :  1\nstep      :  1\n");
    const std::string a_text = Line("move_type", "  4.0") + Line("solid", "  2.0") +
                               Line("model", model) + Line("health", "  7.0");
    EXPECT_EQ(CaptureOutput([] { Cmd_ExecuteLine("edict 33"); }), "\n EDICT 33:\n" + a_text);
    std::string all = CaptureOutput([] { Cmd_ExecuteLine("edicts"); });
    EXPECT_EQ(all.rfind("35 entities\n\nEDICT 0:\n", 0), 0u);
    EXPECT_NE(all.find("\nEDICT 33:\n" + a_text + "\nEDICT 34:\nFREE\n"), std::string::npos);
    // Numbers outside the table are told to the operator; the server goes on.
    EXPECT_EQ(CaptureOutput([] { Cmd_ExecuteLine("edict 768"); }),
              "edict: 768 is not an entity number (0 to 767)\n");
    EXPECT_EQ(CaptureOutput([] { Cmd_ExecuteLine("edict -1"); }),
              "edict: -1 is not an entity number (0 to 767)\n");
}

TEST_F(EntityTextTest, EdictCommandsWithoutALevel)
{
    PR_Init();
    // With no table there is no entity memory to read: edict prints just its heading, and the
    // counts are 0.
    sv.edicts = nullptr;
    sv.num_edicts = 0;
    EXPECT_EQ(CaptureOutput([] { Cmd_ExecuteLine("edict 3"); }), "\n EDICT 3:\n");
    EXPECT_EQ(CaptureOutput([] { Cmd_ExecuteLine("edicts"); }), "0 entities\n");
    EXPECT_EQ(CaptureOutput([] { Cmd_ExecuteLine("edictcount"); }).substr(0, 15),
              "num_edicts:  0\n");
}

} // namespace
