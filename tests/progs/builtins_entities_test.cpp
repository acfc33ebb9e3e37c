/*
 * Checks the builtins that spawn, free, find, move and print entities, and the two that stop a
 * program with an error. A test usually starts a level, puts arguments into the parameter globals,
 * calls a builtin by its table number and reads the return global or the entity's fields.
 * Parameters keep their values between calls, so a second call sets just what differs. The error
 * test loads its own small program instead, because the report names the running function.
 */
#include "builtins_fixture.h"
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"
#include "world/world.h"

namespace
{

using EntityBuiltinsTest = BuiltinsTest;

TEST_F(EntityBuiltinsTest, SpawnRemoveAndNextEntity)
{
    StartLevel();
    Call(14);
    edict_t *a = ReturnE();
    Call(14);
    edict_t *b = ReturnE();
    Call(14);
    edict_t *c = ReturnE();
    // The world and the client entities sit below FIRST_FREE_EDICT, so the three spawns take that
    // slot and the next two.
    EXPECT_EQ(NUM_FOR_EDICT(a), FIRST_FREE_EDICT);
    EXPECT_EQ(sv.num_edicts, FIRST_FREE_EDICT + 3);

    ParmE(0, b);
    Call(15, 1);
    EXPECT_TRUE(b->free);
    ParmE(0, a);
    Call(47, 1);
    EXPECT_EQ(ReturnE(), c); // the freed one is skipped
    ParmE(0, c);
    Call(47, 1);
    EXPECT_EQ(ReturnE(), sv.edicts); // the last one in use gives the world
}

TEST_F(EntityBuiltinsTest, ABadEntityReferenceStopsTheProgram)
{
    StartLevel();
    // MAX_EDICTS records fill the table, so this is the first offset past its end. The later cases
    // are 4, which falls inside the world's record, and one record before the table: a reference
    // must be in range and a whole multiple of pr_edict_size.
    ParmInt(0, pr_edict_size * MAX_EDICTS);
    EXPECT_RUN_ERROR(Call(47, 1),
                     "bad entity reference " + std::to_string(pr_edict_size * MAX_EDICTS));
    ParmInt(0, 4);
    EXPECT_RUN_ERROR(Call(15, 1), "bad entity reference 4");
    ParmInt(0, -pr_edict_size);
    EXPECT_RUN_ERROR(Call(2, 2), "bad entity reference " + std::to_string(-pr_edict_size));
}

TEST_F(EntityBuiltinsTest, FindMatchesAStringFieldAfterTheStart)
{
    StartLevel();
    edict_t *e[4];
    const char *names[4] = {"door", "light", "door", "door"};
    for (int i = 0; i < 4; i++) {
        e[i] = ED_Alloc();
        ED_Int(e[i], FIELD_CLASSNAME) = PR_StringNumber(names[i]);
    }
    ED_Free(e[2]);
    ED_Int(e[1], FIELD_MESSAGE) = 999999; // a field text that does not resolve is skipped

    // The field goes in as a raw integer slot, not as a float. The search begins after the entity
    // in parameter 0, so starting from the world covers the table from slot 1.
    pr_globals[OFS_PARM(1)].i = FIELD_CLASSNAME;
    ParmS(2, "door");
    ParmE(0, sv.edicts);
    Call(18, 3);
    EXPECT_EQ(ReturnE(), e[0]);
    // Feeding the last match back as the start continues the search, which passes the light in
    // e[1] and the freed door in e[2] and ends at e[3].
    ParmE(0, e[0]);
    Call(18, 3);
    EXPECT_EQ(ReturnE(), e[3]);
    ParmE(0, e[3]);
    Call(18, 3);
    EXPECT_EQ(ReturnE(), sv.edicts);

    pr_globals[OFS_PARM(1)].i = FIELD_MESSAGE;
    ParmS(2, "");
    ParmE(0, sv.edicts);
    Call(18, 3);
    EXPECT_EQ(ReturnE(), EDICT_NUM(1)); // the clients' empty message fields match ""

    ParmInt(2, 999999);
    EXPECT_RUN_ERROR(Call(18, 3), "PF_Find: bad search string");
    ParmS(2, "door");
    // Field numbers end at pr_field_count - 1, so this is the first one out of range.
    pr_globals[OFS_PARM(1)].i = pr_field_count;
    EXPECT_RUN_ERROR(Call(18, 3), "bad field number " + std::to_string(pr_field_count));
}

TEST_F(EntityBuiltinsTest, FindRadiusChainsSolidEntitiesByBoxCentreInDescendingOrder)
{
    StartLevel();
    // With the client slots out of use, the entities spawned below are the sole candidates.
    for (int i = 1; i <= MAX_CLIENTS; i++)
        EDICT_NUM(i)->free = 1;
    edict_t *near1 = Spawn(SOLID_BBOX, Vec(10, 0, 0), Vec(-1, -1, -1), Vec(1, 1, 1));
    edict_t *far = Spawn(SOLID_BBOX, Vec(200, 0, 0), Vec(-1, -1, -1), Vec(1, 1, 1));
    // Origin out of range, but its box centre lies 50 units away.
    edict_t *offset = Spawn(SOLID_TRIGGER, Vec(150, 0, 0), Vec(-110, -1, -1), Vec(-90, 1, 1));
    // It sits at the very centre of the search, so its solidity alone keeps it out.
    edict_t *not_solid = Spawn(SOLID_NOT, Vec(0, 0, 0), Vec(-1, -1, -1), Vec(1, 1, 1));
    // A box of no size exactly 100 units away shows that the radius itself is included.
    edict_t *edge = Spawn(SOLID_BBOX, Vec(0, 100, 0), Vec(0, 0, 0), Vec(0, 0, 0));
    (void)far;
    (void)not_solid;

    ParmV(0, 0, 0, 0);
    ParmF(1, 100);
    Call(22, 2);
    std::vector<edict_t *> chain;
    for (edict_t *e = ReturnE(); e != sv.edicts; e = EDICT_FROM_REF(ED_Int(e, FIELD_CHAIN)))
        chain.push_back(e);
    EXPECT_EQ(chain, (std::vector<edict_t *>{edge, offset, near1}));
}

TEST_F(EntityBuiltinsTest, SetOriginAndSizeRelinkWithTheNewBox)
{
    StartLevel();
    edict_t *e = Spawn(SOLID_BBOX, Vec(0, 0, 32), Vec(-8, -8, -8), Vec(8, 8, 8));
    ParmE(0, e);
    ParmV(1, -16, -16, -24);
    ParmV(2, 16, 16, 32);
    Call(4, 3);
    // Size is maxs minus mins: 16 - (-16) = 32 across and 32 - (-24) = 56 high.
    EXPECT_EQ(EntV(e, FIELD_SIZE)[0], 32);
    EXPECT_EQ(EntV(e, FIELD_SIZE)[2], 56);
    // Parameter 0 still holds the entity. The new box starts at 64 - 16 = 48 in x and ends at 100
    // + 32 = 132 in z; the checks below are inequalities, so linking may widen it a little.
    ParmV(1, 64, 0, 100);
    Call(2, 2);
    EXPECT_EQ(EntV(e, FIELD_ORIGIN)[0], 64);
    // The absolute box follows the link.
    EXPECT_LE(EntV(e, FIELD_ABS_MIN)[0], 48);
    EXPECT_GE(EntV(e, FIELD_ABS_MAX)[2], 132);
    // A trace now meets it at its new place.
    trace_result_t t = SV_TraceBox(Vec(64, -100, 110), Vec(0, 0, 0), Vec(0, 0, 0),
                                   Vec(64, 100, 110), MOVE_NORMAL, nullptr);
    // The line runs at x 64 and z 110, inside the moved box but outside the old one, so a stale
    // link would miss.
    EXPECT_EQ(t.ent, e);
}

TEST_F(EntityBuiltinsTest, ErrorReportsTheFunctionAndSelfThenStops)
{
    ProgramBuilder p;
    int error_fn = p.Builtin("error", 10);
    uint16_t fn = p.FunctionConst(error_fn);
    uint16_t a = p.StringConst("bad "), b = p.StringConst("thing");
    int f = p.Function("think_broken");
    p.Op(OP_STORE_S, a, OFS_PARM(0));
    p.Op(OP_STORE_S, b, OFS_PARM(1));
    p.Op(OP_CALL2, fn);
    p.Op(OP_DONE);
    Load(p);
    EXPECT_FATAL_OUTPUT(Run(f), "======SERVER ERROR in think_broken:\nbad thing\n");
    EXPECT_SV_ERROR(Run(f), "Program error");
}

TEST_F(EntityBuiltinsTest, ObjectErrorPrintsSelfAndStops)
{
    StartLevel();
    edict_t *e = ED_Alloc();
    ED_Float(e, FIELD_HEALTH) = 7;
    pr_globals[GLOBAL_SELF].i = REF_FROM_EDICT(e);
    ParmS(0, "gone");
    // No program function is running when a test calls the builtin directly, so the report has ?
    // where the test above has think_broken.
    EXPECT_FATAL_OUTPUT(Call(11, 1), "======OBJECT ERROR in ?:\ngone\n");
    EXPECT_FATAL_OUTPUT(Call(11, 1), "health");
    EXPECT_SV_ERROR(Call(11, 1), "Program error");
}

TEST_F(EntityBuiltinsTest, PrintsTraceSwitchesAndBreak)
{
    StartLevel();
    edict_t *e = ED_Alloc();
    ED_Float(e, FIELD_HEALTH) = 42;
    ParmE(0, e);
    EXPECT_NE(CaptureOutput([&] { Call(31, 1); }).find("health"), std::string::npos);
    std::string all = CaptureOutput([&] { Call(28); });
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(all.rfind(std::to_string(sv.num_edicts) + " entities\n", 0), 0u);
    EXPECT_EQ(CaptureOutput([&] { Call(6); }), "break statement\n");
    Call(29);
    EXPECT_TRUE(pr_trace);
    Call(30);
    EXPECT_FALSE(pr_trace);
}

} // namespace
