/*
 * Checks how entity slots are numbered, handed out, freed and reused, and how strings get the
 * numbers that programs use for them. The tests start from a freshly loaded program with one field
 * of its own and then drive the shared sv state directly. Setting sv.time by hand decides whether
 * a freed slot may be taken again, so the order of time changes, ED_Free and ED_Alloc matters.
 */
#include <string>

#include "progs/level_state.h"
#include "progs_fixture.h"
#include "support/core_fixture.h"
#include "support/fatal.h"

namespace
{

class EdictTest : public ProgsTest
{
  protected:
    void SetUp() override
    {
        ProgsTest::SetUp();
        ProgramBuilder p;
        // The one extra field lands right after the fixed ones, so its slot is FIXED_FIELDS_END,
        // which the cache test also writes as 98.
        p.Field("gravity", ev_float);
        Load(p);
    }
    static int Num(edict_t *e) { return NUM_FOR_EDICT(e); }
};

TEST_F(EdictTest, NumbersAndReferences)
{
    edict_t *e = EDICT_NUM(7);
    EXPECT_EQ(NUM_FOR_EDICT(e), 7);
    EXPECT_EQ(REF_FROM_EDICT(e), 7 * pr_edict_size);
    EXPECT_EQ(EDICT_FROM_REF(REF_FROM_EDICT(e)), e);
    EXPECT_EQ(NEXT_EDICT(e), EDICT_NUM(8));
    EXPECT_EQ(EDICT_FROM_AREA(&e->area), e);
    EXPECT_SV_ERROR(EDICT_NUM(768), "EDICT_NUM: bad number 768");
    EXPECT_SV_ERROR(EDICT_NUM(-1), "EDICT_NUM: bad number -1");
    // EDICT_NUM accepts slots of the table that are not handed out yet; NUM_FOR_EDICT rejects
    // them.
    EXPECT_SV_ERROR(Num(EDICT_NUM(FIRST_FREE_EDICT)), "NUM_FOR_EDICT: bad pointer");
    // Eight bytes before the table: signed division would round this offset to entity 0, so a
    // check of the quotient alone would miss it.
    EXPECT_SV_ERROR(Num(reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(sv.edicts) - 8)),
                    "NUM_FOR_EDICT: bad pointer");
}

TEST_F(EdictTest, AllocClearsAndGrowsTheTable)
{
    edict_t *e = ED_Alloc();
    EXPECT_EQ(NUM_FOR_EDICT(e), 33);
    EXPECT_EQ(sv.num_edicts, 34);
    ED_Float(e, FIELD_HEALTH) = 5;
    ED_Free(e);
    sv.time = 1.5;
    edict_t *again = ED_Alloc(); // freed in the first two seconds: reused at once
    EXPECT_EQ(again, e);
    EXPECT_FALSE(again->free);
    // ED_Free leaves health alone, so the zero shows that ED_Alloc cleared the slot on reuse.
    EXPECT_EQ(ED_Float(again, FIELD_HEALTH), 0);
    EXPECT_EQ(sv.num_edicts, 34);
}

TEST_F(EdictTest, SlotsFreedLaterWaitHalfASecond)
{
    edict_t *e = ED_Alloc();
    sv.time = 10.0;
    ED_Free(e);
    // These times are exact in binary, so 10.5 is a wait of exactly 0.5 and still too short; it
    // takes more than half a second, as at 10.5001, to release the slot.
    for (double t : {10.0, 10.25, 10.5}) {
        sv.time = t;
        edict_t *other = ED_Alloc();
        EXPECT_NE(other, e) << t;
        ED_Free(other);
        other->free_time = 0.0f; // keep the probe slots out of the way
        // Marked as in use again, the slot is passed over, so each round takes a new one and e is
        // the one left to reuse at the end.
        other->free = 0;
    }
    sv.time = 10.5001;
    EXPECT_EQ(ED_Alloc(), e);
}

TEST_F(EdictTest, FullTableRecyclesTheLastEntity)
{
    while (sv.num_edicts < MAX_EDICTS)
        ED_Alloc();
    edict_t *last = EDICT_NUM(MAX_EDICTS - 1);
    ED_Float(last, FIELD_HEALTH) = 3;
    area_link_t list{&list, &list};
    LinkInto(&list, last);
    std::string out = CaptureOutput([&] { EXPECT_EQ(ED_Alloc(), last); });
    EXPECT_EQ(out, "WARNING: ED_Alloc: no free edicts\n");
    EXPECT_EQ(sv.num_edicts, MAX_EDICTS);
    EXPECT_EQ(ED_Float(last, FIELD_HEALTH), 0);
    EXPECT_FALSE(last->area.prev); // unlinked from the world
    EXPECT_EQ(list.next, &list);
}

TEST_F(EdictTest, FreeUnlinksAndResetsTheVisibleFields)
{
    edict_t *e = ED_Alloc();
    for (int slot : {FIELD_MODEL, FIELD_TAKE_DAMAGE, FIELD_MODEL_INDEX, FIELD_COLORMAP, FIELD_SKIN,
                     FIELD_FRAME, FIELD_SOLID, FIELD_HEALTH})
        ED_Float(e, slot) = 4;
    for (int k = 0; k < 3; k++)
        ED_Vector(e, FIELD_ORIGIN)[k] = ED_Vector(e, FIELD_ANGLES)[k] = 8;
    area_link_t list{&list, &list};
    LinkInto(&list, e);
    sv.time = 3.25;
    ED_Free(e);
    EXPECT_TRUE(e->free);
    EXPECT_EQ(e->free_time, 3.25f);
    EXPECT_FALSE(e->area.prev);
    EXPECT_EQ(list.next, &list);
    // The slots held 4.0f; reading them as integers demands that all bits are clear, whatever the
    // field's type.
    for (int slot : {FIELD_MODEL, FIELD_TAKE_DAMAGE, FIELD_MODEL_INDEX, FIELD_COLORMAP, FIELD_SKIN,
                     FIELD_FRAME, FIELD_SOLID})
        EXPECT_EQ(ED_Int(e, slot), 0) << slot;
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(ED_Vector(e, FIELD_ORIGIN)[k], 0);
        EXPECT_EQ(ED_Vector(e, FIELD_ANGLES)[k], 0);
    }
    EXPECT_EQ(ED_Float(e, FIELD_NEXT_THINK), -1);
    EXPECT_EQ(ED_Float(e, FIELD_HEALTH), 4); // the rest stays until reuse
}

TEST_F(EdictTest, LookupsByNameAndSlot)
{
    EXPECT_EQ(ED_FindField("origin")->ofs, FIELD_ORIGIN);
    EXPECT_FALSE(ED_FindField("Origin"));
    EXPECT_EQ(ED_FindGlobal("time")->ofs, GLOBAL_TIME);
    EXPECT_FALSE(ED_FindGlobal("nothing"));
    EXPECT_EQ(ED_FieldAtOfs(FIELD_HEALTH), ED_FindField("health"));
    EXPECT_EQ(ED_GlobalAtOfs(GLOBAL_SELF), ED_FindGlobal("self"));
    EXPECT_FALSE(ED_FieldAtOfs(4000));
    EXPECT_FALSE(ED_FindFunction("main"));
}

TEST_F(EdictTest, FieldValueByNameCachesTwoNamesIncludingMisses)
{
    edict_t *e = EDICT_NUM(4);
    ED_ClearFieldCache();
    EXPECT_EQ(ED_FieldValueByName(e, "gravity"), &ED_Fields(e)[FIXED_FIELDS_END]);
    EXPECT_FALSE(ED_FieldValueByName(e, "maxspeed"));
    EXPECT_EQ(ed_field_cache_misses, 2);
    EXPECT_FALSE(ED_FieldValueByName(e, "maxspeed")); // answered from the cache
    EXPECT_EQ(ED_FieldValueByName(EDICT_NUM(5), "gravity"), &ED_Fields(EDICT_NUM(5))[98]);
    EXPECT_EQ(ed_field_cache_misses, 2);
    // Age counts from when a name was stored, not from its last use: gravity was just looked up
    // again, yet it goes and maxspeed stays.
    ED_FieldValueByName(e, "alpha"); // replaces "gravity", the older entry
    ED_FieldValueByName(e, "maxspeed");
    EXPECT_EQ(ed_field_cache_misses, 3);
    ED_FieldValueByName(e, "gravity");
    EXPECT_EQ(ed_field_cache_misses, 4);
    const std::string long_name(64, 'g'); // too long to remember
    ED_FieldValueByName(e, long_name.c_str());
    ED_FieldValueByName(e, long_name.c_str());
    EXPECT_EQ(ed_field_cache_misses, 6);
}

TEST_F(EdictTest, RuntimeStrings)
{
    static const char outside[] = "outside";
    static const char other[] = "other";
    // Text outside the program's string block gets a negative number tied to its address, each new
    // one lower by 1; the block's own texts keep their offset.
    int32_t n = PR_StringNumber(outside);
    EXPECT_LT(n, 0);
    EXPECT_EQ(PR_StringNumber(outside), n);
    EXPECT_EQ(PR_StringNumber(other), n - 1);
    EXPECT_EQ(PR_StringAt(n), outside);
    const char *origin_name = PR_StringAt(ED_FindField("origin")->name);
    EXPECT_STREQ(origin_name, "origin");
    EXPECT_EQ(PR_StringNumber(origin_name), ED_FindField("origin")->name);
    EXPECT_STREQ(PR_StringAt(0), "");
    EXPECT_FALSE(PR_StringAtOrNull(pr_strings_size));
    EXPECT_FALSE(PR_StringAtOrNull(n - 2));
    EXPECT_FATAL_OUTPUT(PR_StringAt(n - 2), "bad string number " + std::to_string(n - 2) + "\n");
}

TEST_F(EdictTest, LevelTextsGetPositiveNumbers)
{
    // With their terminators the two short texts take 6 and 7 bytes, so 19 of the 32 remain, too
    // few for the 40 bytes of the long one.
    PR_ReserveLevelStrings(32);
    char *a = ED_CopyEscapedString("first");
    char *b = ED_CopyEscapedString("second");
    int32_t na = PR_StringNumber(a), nb = PR_StringNumber(b);
    EXPECT_GE(na, pr_strings_size);
    EXPECT_EQ(PR_StringAt(na), a);
    EXPECT_STREQ(PR_StringAt(nb), "second");
    // Inside a reserved pool but past the texts written so far: no text.
    EXPECT_FALSE(PR_StringAtOrNull(nb + 7));
    // A text that does not fit the pool goes to the run-time table.
    char *big = ED_CopyEscapedString("a text longer than the rest of the pool");
    EXPECT_LT(PR_StringNumber(big), 0);
}

TEST_F(EdictTest, RuntimeStringTableOverflowIsFatal)
{
    static char texts[MAX_PRSTR][2];
    // The texts are alike and differ only in address, yet each gets its own number. Numbering
    // starts at -1, so MAX_PRSTR - 1 numbers fit and the next request is fatal.
    for (int i = 0; i < MAX_PRSTR - 1; i++)
        EXPECT_EQ(PR_StringNumber(texts[i]), -(i + 1));
    EXPECT_SYS_ERROR(PR_StringNumber(texts[MAX_PRSTR - 1]), "MAX_PRSTR");
}

} // namespace
