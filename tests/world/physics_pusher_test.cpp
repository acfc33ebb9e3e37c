// Pushers: doors and platforms that carry, shove and get blocked.
#include "physics_fixture.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"

namespace
{

const vec3 PLAYER_MINS = V(-16, -16, -24);
const vec3 PLAYER_MAXS = V(16, 16, 32);

class PusherTest : public PhysicsTest
{
  protected:
    // A door slab at x -80..-64 sliding towards +x at 100 units/s; with_wall
    // adds a wall at x -24..0 that the door pins things against.
    void StartDoorLevel(bool with_wall)
    {
        LevelBuilder level;
        level.Room({-256, -256, 0}, {256, 256, 256}, 16);
        if (with_wall) level.Box(CONTENTS_SOLID, {-24, -64, 0}, {0, 64, 128});
        level.Brush({{"classname", "door"}},
                    {Level_MakeBox(CONTENTS_SOLID, {-80, -64, 0}, {-64, 64, 128})});
        StartLevel(CompileOrFail(level.Build()));

        model_t *slab = sv.models[2];
        door = Spawn(MOVETYPE_PUSH, SOLID_BSP, V(0, 0, 0), slab->mins, slab->maxs);
        ED_Float(door, FIELD_MODEL_INDEX) = 2;
        SV_LinkEntity(door, false);
        EntVec(door, FIELD_VELOCITY) = V(100, 0, 0);
        ED_Float(door, FIELD_NEXT_THINK) = 10; // far beyond: moves the whole frame
        ED_Int(door, FIELD_BLOCKED) = blocked_fn;

        // Standing on the door's top, overhanging it.
        rider = Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, V(-72, 0, 153), PLAYER_MINS, PLAYER_MAXS);
        ED_Float(rider, FIELD_FLAGS) = FLAG_ONGROUND;
        ED_Int(rider, FIELD_GROUND_ENTITY) = REF_FROM_EDICT(door);
    }
    // An entity 7 units in front of the door and 1 short of the wall.
    edict_t *InFrontOfTheDoor(int move_type, int solid)
    {
        return Spawn(move_type, solid, V(-41, 0, 25), PLAYER_MINS, PLAYER_MAXS);
    }
    // The player of client slot 1 at the same place.
    edict_t *PlayerInFrontOfTheDoor()
    {
        edict_t *player = EDICT_NUM(1);
        player->free = 0;
        ED_Float(player, FIELD_MOVE_TYPE) = MOVETYPE_WALK;
        ED_Float(player, FIELD_SOLID) = SOLID_SLIDEBOX;
        EntVec(player, FIELD_ORIGIN) = V(-41, 0, 25);
        EntVec(player, FIELD_MINS) = PLAYER_MINS;
        EntVec(player, FIELD_MAXS) = PLAYER_MAXS;
        SV_LinkEntity(player, false);
        return player;
    }

    edict_t *door = nullptr;
    edict_t *rider = nullptr;
};

void ExpectOrigin(edict_t *e, const vec3 &origin)
{
    for (int i = 0; i < 3; i++)
        EXPECT_FLOAT_EQ(EntVec(e, FIELD_ORIGIN)[i], origin[i]) << "axis " << i;
}

TEST_F(PusherTest, CarriesRidersAndShovesWhatIsInTheWay)
{
    StartDoorLevel(false);
    edict_t *player = PlayerInFrontOfTheDoor();
    edict_t *aside =
        Spawn(MOVETYPE_STEP, SOLID_SLIDEBOX, V(-41, 150, 25), PLAYER_MINS, PLAYER_MAXS);
    ED_Float(aside, FIELD_FLAGS) = FLAG_ONGROUND;
    Frame(0.1);
    ExpectOrigin(door, V(10, 0, 0));
    ExpectOrigin(rider, V(-62, 0, 153));
    ExpectOrigin(player, V(-31, 0, 25));
    ExpectOrigin(aside, V(-41, 150, 25));
    EXPECT_FLOAT_EQ(ED_Float(door, FIELD_LOCAL_TIME), 0.1f);
    EXPECT_TRUE(CallsOf(calls, "blocked").empty());
}

TEST_F(PusherTest, BlockedDoorPutsEverythingBackAndItsClockStops)
{
    StartDoorLevel(true);
    edict_t *player = PlayerInFrontOfTheDoor();
    static vec3 door_origin_when_blocked;
    on_blocked = [](edict_t *self, edict_t *) {
        door_origin_when_blocked = EntVec(self, FIELD_ORIGIN);
    };
    Frame(0.1);

    auto blocked = CallsOf(calls, "blocked");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(blocked[0].self, door);
    EXPECT_EQ(blocked[0].other, player);
    EXPECT_FLOAT_EQ(door_origin_when_blocked[0], 0); // back before its function runs
    ExpectOrigin(door, V(0, 0, 0));
    ExpectOrigin(rider, V(-72, 0, 153)); // had been carried, then put back
    ExpectOrigin(player, V(-41, 0, 25));
    EXPECT_FLOAT_EQ(ED_Float(door, FIELD_LOCAL_TIME), 0);
    EXPECT_EQ(SV_EntityStuck(rider), nullptr);
    EXPECT_EQ(SV_EntityStuck(player), nullptr);

    Frame(0.1); // still blocked: the door tries again from where it was
    EXPECT_EQ(CallsOf(calls, "blocked").size(), 2u);
    EXPECT_FLOAT_EQ(ED_Float(door, FIELD_LOCAL_TIME), 0);
}

TEST_F(PusherTest, CorpseThatCannotBePushedIsSqueezedToAPoint)
{
    StartDoorLevel(true);
    edict_t *corpse = InFrontOfTheDoor(MOVETYPE_TOSS, SOLID_NOT);
    ED_Float(corpse, FIELD_FLAGS) = FLAG_ONGROUND;
    Frame(0.1);
    EXPECT_TRUE(CallsOf(calls, "blocked").empty());
    ExpectOrigin(door, V(10, 0, 0));
    EXPECT_FLOAT_EQ(ED_Float(door, FIELD_LOCAL_TIME), 0.1f);
    ExpectOrigin(corpse, V(-41, 0, 25));
    for (int slot : {FIELD_MINS, FIELD_MAXS}) {
        EXPECT_FLOAT_EQ(EntVec(corpse, slot)[0], 0);
        EXPECT_FLOAT_EQ(EntVec(corpse, slot)[1], 0);
        EXPECT_FLOAT_EQ(EntVec(corpse, slot)[2], -24);
    }
}

TEST_F(PusherTest, ThinkRunsOnThePushersClockAndItsMoveCarriesRiders)
{
    StartDoorLevel(false);
    ED_Float(door, FIELD_NEXT_THINK) = 0.05f; // half-way through the frame
    ED_Int(door, FIELD_THINK) = think_fn;
    on_think = [](edict_t *self, edict_t *) {
        EntVec(self, FIELD_ORIGIN)[2] += 20; // a lift: moved by its think function
        EntVec(self, FIELD_VELOCITY) = V(0, 0, 0);
    };
    Frame(0.1);
    auto thinks = CallsOf(calls, "think");
    ASSERT_EQ(thinks.size(), 1u);
    EXPECT_EQ(thinks[0].self, door);
    EXPECT_FLOAT_EQ(thinks[0].time, float(sv.time));
    EXPECT_FLOAT_EQ(ED_Float(door, FIELD_LOCAL_TIME), 0.05f); // moved only until the think
    ExpectOrigin(door, V(5, 0, 20));
    ExpectOrigin(rider, V(-67, 0, 173));

    Frame(0.1); // nothing due: the door and its clock stay
    ExpectOrigin(door, V(5, 0, 20));
    EXPECT_FLOAT_EQ(ED_Float(door, FIELD_LOCAL_TIME), 0.05f);
    EXPECT_EQ(CallsOf(calls, "think").size(), 1u);
}

} // namespace
