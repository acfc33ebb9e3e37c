// Monsters under physics: falling, landing sounds and thinks.
#include "physics_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"

namespace
{

// Checks how a monster falls, lands, looks at the water and thinks during a physics frame. Each
// test places a monster whose feet are 24 units below its origin, runs Frame, then reads its
// fields, the program call log or the captured console text. The landing sound is not precached
// here, so the engine's complaint about it is the sign that it was asked for.
class StepPhysicsTest : public PhysicsTest
{
  protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        StartRoom();
    }
    edict_t *Monster(const vec3 &origin)
    {
        edict_t *m = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, origin, V(-16, -16, -24), V(16, 16, 32));
        ED_Float(m, FIELD_FLAGS) = FLAG_MONSTER;
        return m;
    }
};

TEST_F(StepPhysicsTest, FastFallOntoTheFloorPlaysTheLandingSound)
{
    // The threshold is a tenth of the gravity, before this frame's gravity.
    struct case_t {
        // With gravity 800 the limit is 80. A fall at 79 stays silent although this frame's
        // gravity brings it to 159 before impact. Even the slowest case covers (50 + 80) * 0.1 =
        // 13 units, enough for the 6 down to the floor.
        float fall_speed;
        bool sound;
    } cases[] = {{-100, true}, {-50, false}, {-79, false}, {-81, true}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.fall_speed);
        edict_t *m = Monster(V(0, 0, 30));
        EntVec(m, FIELD_VELOCITY) = V(0, 0, c.fall_speed);
        std::string out = CaptureOutput([&] { Frame(0.1); });
        EXPECT_EQ(out, c.sound ? "SV_StartSound: demon/dland2.wav not precacheed\n" : "");
        EXPECT_TRUE(PR_FloatToInt(ED_Float(m, FIELD_FLAGS)) & FLAG_ONGROUND);
        EXPECT_NEAR(EntVec(m, FIELD_ORIGIN)[2], 24 + DIST_EPSILON, 1e-3);
        ED_Free(m);
    }
}

TEST_F(StepPhysicsTest, SupportedMonstersDoNotFallButStillThink)
{
    for (int flag : {FLAG_ONGROUND, FLAG_FLY, FLAG_SWIM}) {
        calls.clear();
        edict_t *m = Monster(V(0, 0, 100));
        // Replaces the flags set by Monster, so this flag alone holds the monster up in mid-air.
        ED_Float(m, FIELD_FLAGS) = float(flag);
        ED_Int(m, FIELD_THINK) = think_fn;
        ED_Float(m, FIELD_NEXT_THINK) = float(sv.time + 0.1);
        Frame(0.1);
        EXPECT_FLOAT_EQ(EntVec(m, FIELD_ORIGIN)[2], 100) << flag;
        EXPECT_FLOAT_EQ(EntVec(m, FIELD_VELOCITY)[2], 0) << flag;
        EXPECT_EQ(CallsOf(calls, "think").size(), 1u) << flag;
        ED_Free(m);
    }
}

TEST_F(StepPhysicsTest, FallingMonsterSlidesAndFirstLooksAtTheWaterSilently)
{
    edict_t *m = Monster(V(0, 0, 100));
    EntVec(m, FIELD_VELOCITY) = V(50, 0, 0);
    Frame(0.1);
    EXPECT_FLOAT_EQ(EntVec(m, FIELD_VELOCITY)[2], -80);
    EXPECT_NEAR(EntVec(m, FIELD_ORIGIN)[0], 5, 1e-4);
    EXPECT_NEAR(EntVec(m, FIELD_ORIGIN)[2], 92, 1e-4);
    EXPECT_FLOAT_EQ(ED_Float(m, FIELD_WATER_TYPE), CONTENTS_EMPTY);
    // A first look stores level 1 even in air.
    EXPECT_FLOAT_EQ(ED_Float(m, FIELD_WATER_LEVEL), 1);
}

// A monster that leaves the water makes a splash; one removed during its run
// makes none at the freed record's origin.
TEST_F(StepPhysicsTest, FreedMonsterIsNotProcessedFurther)
{
    edict_t *trigger =
        Spawn(MOVETYPE_NONE, SOLID_TRIGGER, V(0, 0, 60), V(-64, -64, -8), V(64, 64, 8));
    ED_Int(trigger, FIELD_TOUCH) = touch_fn;

    edict_t *thinker = Monster(V(100, 100, 24 + DIST_EPSILON));
    ED_Float(thinker, FIELD_FLAGS) = FLAG_MONSTER | FLAG_ONGROUND;
    ED_Int(thinker, FIELD_THINK) = think_fn;
    ED_Float(thinker, FIELD_NEXT_THINK) = float(sv.time + 0.05);
    on_think = [](edict_t *self, edict_t *) { ED_Free(self); };

    edict_t *faller = Monster(V(0, 0, 100));
    // (300 + 80) * 0.1 = 38 units take the feet from 76 to 38, into the trigger at 52 to 68 but
    // short of the floor, so no landing sound can mix in.
    EntVec(faller, FIELD_VELOCITY) = V(0, 0, -300); // falls into the trigger this frame
    on_touch = [](edict_t *, edict_t *other) { ED_Free(other); };

    // Both are in air but marked as in water, so a water check after the free would report a
    // splash.
    for (edict_t *m : {thinker, faller})
        ED_Float(m, FIELD_WATER_TYPE) = CONTENTS_WATER;
    std::string out = CaptureOutput([&] { Frame(0.1); });
    EXPECT_TRUE(thinker->free);
    EXPECT_TRUE(faller->free);
    EXPECT_EQ(CallsOf(calls, "touch").size(), 1u);
    EXPECT_EQ(out, "");
}

} // namespace
