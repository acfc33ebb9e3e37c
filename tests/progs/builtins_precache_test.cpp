/*
 * Runs the precache builtins, and the set-model, make-static and ambient-sound builtins that
 * depend on their lists, by number against a freshly loaded level. A test stores arguments in
 * numbered slots, calls the builtin, then checks the return value, the precache lists or the bytes
 * added to the sign-on buffer. Argument slots keep their values between calls, so a repeated call
 * sets only the slots that change. Precaching has to happen before the server state turns active.
 */
#include <string>

#include "builtins_fixture.h"
#include "common/wire.h"
#include "progs/level_state.h"
#include "send/message_codes.h"
#include "support/core_fixture.h"

namespace
{

class PrecacheBuiltinsTest : public BuiltinsTest
{
  protected:
    // A level with one brush entity, submodel *1 from -8 -64 0 to 8 64 128.
    void SetUp() override
    {
        BuiltinsTest::SetUp();
        LevelDescription map = DefaultMap();
        // The door's submodel takes model index 2, after the empty name and the map, so the first
        // model a test precaches gets index 3.
        map.entities.push_back({{{"classname", "func_door"}},
                                true,
                                {Level_MakeBox(CONTENTS_SOLID, {-8, -64, 0}, {8, 64, 128})}});
        StartLevel(map);
    }

    // Slot 0 holds the empty name and is counted without a look; the scan then ends at the first
    // null, so it relies on a list without gaps. A list with no further names gives 1.
    int Entries(const char *const *list)
    {
        int n = 1;
        while (n < MAX_MODELS && list[n])
            n++;
        return n;
    }
};

TEST_F(PrecacheBuiltinsTest, PrecacheAddsANameOnceAndReturnsItsArgument)
{
    // The first builtin adds the name and the second finds it again, which is why two calls raise
    // the count by only one.
    for (int builtin : {20, 75}) {
        ParmS(0, "progs/ogre.mdl");
        Call(builtin, 1);
        EXPECT_EQ(ReturnS(), "progs/ogre.mdl");
    }
    EXPECT_EQ(Entries(sv.model_precache), 4); // "", the map, *1 and the ogre
    EXPECT_STREQ(sv.model_precache[3], "progs/ogre.mdl");

    for (int builtin : {19, 76}) {
        ParmS(0, "misc/null.wav");
        Call(builtin, 1);
    }
    EXPECT_EQ(Entries(sv.sound_precache), 2);
    EXPECT_STREQ(sv.sound_precache[1], "misc/null.wav");

    for (int builtin : {68, 77}) {
        ParmS(0, "maps/next.bsp");
        Call(builtin, 1);
        EXPECT_EQ(ReturnS(), "maps/next.bsp");
    }
    EXPECT_EQ(Entries(sv.model_precache), 4);
}

TEST_F(PrecacheBuiltinsTest, PrecacheRefusesPlayBadNamesAndAFullList)
{
    ParmS(0, " lead.mdl");
    EXPECT_RUN_ERROR(Call(20, 1), "Bad string");
    ParmS(0, "\xc1.wav"); // a byte above 127 is negative as a signed byte
    EXPECT_RUN_ERROR(Call(19, 1), "Bad string");

    // Static storage keeps the texts alive after the test body, for any pointer to them that the
    // server may still hold.
    static std::string names[MAX_SOUNDS];
    // Slot 0 is taken, so MAX_SOUNDS - 1 names fill the list exactly.
    for (int i = 1; i < MAX_SOUNDS; i++) {
        names[i] = "s" + std::to_string(i) + ".wav";
        ParmS(0, names[i].c_str());
        Call(19, 1);
    }
    ParmS(0, "s17.wav"); // already there: no overflow
    Call(19, 1);
    ParmS(0, "one_more.wav");
    EXPECT_RUN_ERROR(Call(19, 1), "PF_precache_sound: overflow");

    // The model list still has room, so this refusal can come only from the state.
    sv.state = ss_active;
    ParmS(0, "progs/late.mdl");
    EXPECT_RUN_ERROR(Call(20, 1), "PF_Precache_*: Precache can only be done in spawn functions");
}

TEST_F(PrecacheBuiltinsTest, SetModelTakesTheBoxOfABrushModelOnly)
{
    ParmS(0, "progs/ogre.mdl");
    Call(20, 1);
    edict_t *e = Spawn(SOLID_BBOX, Vec(0, 0, 0), Vec(-1, -2, -3), Vec(1, 2, 3));
    ParmE(0, e);
    ParmS(1, "progs/ogre.mdl");
    Call(3, 2);
    EXPECT_EQ(ED_Float(e, FIELD_MODEL_INDEX), 3);
    EXPECT_STREQ(PR_StringAt(ED_Int(e, FIELD_MODEL)), "progs/ogre.mdl");
    // A model that is not a brush model leaves the box given to Spawn as it was.
    EXPECT_EQ(EntV(e, FIELD_MAXS)[2], 3);

    ParmS(1, "*1");
    Call(3, 2);
    EXPECT_EQ(ED_Float(e, FIELD_MODEL_INDEX), 2);
    const model_t *door = sv.models[2];
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(EntV(e, FIELD_MINS)[i], door->mins[i]);
        EXPECT_EQ(EntV(e, FIELD_MAXS)[i], door->maxs[i]);
        EXPECT_EQ(EntV(e, FIELD_SIZE)[i], door->maxs[i] - door->mins[i]);
    }
    EXPECT_LE(EntV(e, FIELD_MINS)[1], -64); // the loader's bounds hold the door's box
    EXPECT_GE(EntV(e, FIELD_MAXS)[2], 128);

    ParmS(1, ""); // the empty model hides the entity
    Call(3, 2);
    EXPECT_EQ(ED_Float(e, FIELD_MODEL_INDEX), 0);

    ParmS(1, "progs/unknown.mdl");
    EXPECT_RUN_ERROR(Call(3, 2), "no precache: progs/unknown.mdl\n");
}

TEST_F(PrecacheBuiltinsTest, MakeStaticWritesTheEntityToTheSignonAndFreesIt)
{
    ParmS(0, "progs/torch.mdl");
    Call(20, 1);
    edict_t *e = ED_Alloc();
    ED_Int(e, FIELD_MODEL) = PR_StringNumber("progs/torch.mdl");
    ED_Float(e, FIELD_FRAME) = 2;
    ED_Float(e, FIELD_SKIN) = 1;
    EntV(e, FIELD_ORIGIN) = Vec(8, -16, 24);
    EntV(e, FIELD_ANGLES) = Vec(0, 90, 0);
    // Only bytes past this length are compared, so the test does not depend on what the sign-on
    // buffer held before.
    int before = sv.signon.cursize;
    ParmE(0, e);
    Call(69, 1);
    EXPECT_TRUE(e->free);

    uint8_t store[64];
    msgbuf_t expected;
    SZ_Init(&expected, store, sizeof(store), false);
    MSG_WriteByte(&expected, server_static_entity);
    MSG_WriteByte(&expected, 3);
    MSG_WriteByte(&expected, 2);
    MSG_WriteByte(&expected, 0);
    MSG_WriteByte(&expected, 1);
    const float origin[3] = {8, -16, 24}, angles[3] = {0, 90, 0};
    for (int i = 0; i < 3; i++) {
        MSG_WriteCoord(&expected, origin[i]);
        MSG_WriteAngle(&expected, angles[i]);
    }
    std::vector<uint8_t> written(sv.signon.data + before, sv.signon.data + sv.signon.cursize);
    EXPECT_EQ(written, Bytes(expected));

    edict_t *bad = ED_Alloc();
    ED_Int(bad, FIELD_MODEL) = PR_StringNumber("progs/none.mdl");
    ParmE(0, bad);
    EXPECT_SV_ERROR(Call(69, 1), "SV_ModelIndex: model progs/none.mdl not precached");
}

// After the level is loaded the sign-on data is complete: many calls would
// once over-run its buffer and end the server.
TEST_F(PrecacheBuiltinsTest, StaticEntitiesAndAmbientSoundsOnlyWhileLoading)
{
    // Both names go in while the level is still loading, so the errors below cannot stem from a
    // missing precache.
    ParmS(0, "progs/torch.mdl");
    Call(20, 1);
    ParmS(0, "ambience/wind.wav");
    Call(19, 1);
    sv.state = ss_active;
    int before = sv.signon.cursize;
    edict_t *e = ED_Alloc();
    ED_Int(e, FIELD_MODEL) = PR_StringNumber("progs/torch.mdl");
    ParmE(0, e);
    EXPECT_RUN_ERROR(Call(69, 1),
                     "PF_make_static: a static entity can only be done in spawn functions");
    ParmV(0, 64, 32, 16);
    ParmS(1, "ambience/wind.wav");
    ParmF(2, 0.5f);
    ParmF(3, 3);
    EXPECT_RUN_ERROR(Call(74, 4),
                     "PF_ambient_sound: an ambient sound can only be done in spawn functions");
    // A refused call must have no partial effect: no byte written and the entity still in use.
    EXPECT_EQ(sv.signon.cursize, before);
    EXPECT_FALSE(e->free);
}

TEST_F(PrecacheBuiltinsTest, AmbientSoundNeedsAPrecachedSample)
{
    ParmS(0, "ambience/wind.wav");
    Call(19, 1);
    ParmV(0, 64, 32, 16);
    ParmS(1, "ambience/wind.wav");
    ParmF(2, 0.5f);
    ParmF(3, 3);
    Call(74, 4);
    uint8_t store[32];
    msgbuf_t expected;
    SZ_Init(&expected, store, sizeof(store), false);
    MSG_WriteByte(&expected, server_static_sound);
    MSG_WriteCoord(&expected, 64);
    MSG_WriteCoord(&expected, 32);
    MSG_WriteCoord(&expected, 16);
    // The sample has index 1. The argument 0.5 becomes 127, as 0.5 * 255 = 127.5 loses its
    // fraction, and the argument 3 becomes 192, or 3 * 64.
    MSG_WriteByte(&expected, 1);
    MSG_WriteByte(&expected, 127);
    MSG_WriteByte(&expected, 192);
    EXPECT_EQ(Bytes(sv.signon), Bytes(expected));

    // A missing sample only prints a message and writes nothing, while a missing model in
    // make-static raises a server error.
    ParmS(1, "ambience/none.wav");
    EXPECT_EQ(CaptureOutput([&] { Call(74, 4); }), "no precache: ambience/none.wav\n");
    EXPECT_EQ(Bytes(sv.signon), Bytes(expected));
}

} // namespace
