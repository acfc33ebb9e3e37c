/*
 * Turns the calls that physics makes into a program into entries of a list that tests can check.
 * The assembled program does nothing but call builtins 60 to 63, and SetUp points those at Record,
 * which stores the call and then runs the test's hook. SetUp has to come before StartLevel, which
 * loads program and map and fills in the world entity; Spawn and Frame need that level.
 */
#include "physics_fixture.h"
#include "support/program_loading.h"

#include <cstring>

#include "common/hunk.h"
#include "console/server_variables.h"
#include "program_assembler.h"
#include "progs/level_state.h"
#include "progs/progs.h"
#include "support/core_fixture.h"
#include "sys/clock.h"

// Static because the builtins are lambdas without captures and have no test object to reach. SetUp
// empties them, so one test's calls and hooks don't reach the next.
std::vector<PhysicsTest::call_t> PhysicsTest::calls;
std::function<void(edict_t *, edict_t *)> PhysicsTest::on_think;
std::function<void(edict_t *, edict_t *)> PhysicsTest::on_touch;
std::function<void(edict_t *, edict_t *)> PhysicsTest::on_blocked;

namespace
{

const char *physics_program = R"(
builtin hook_think 60 ()
builtin hook_touch 61 ()
builtin hook_blocked 62 ()
builtin hook_start_frame 63 ()
function main()
    DONE
end
function on_think()
    call hook_think
    DONE
end
function on_touch()
    call hook_touch
    DONE
end
function on_blocked()
    call hook_blocked
    DONE
end
function on_start_frame()
    call hook_start_frame
    DONE
end
)";

edict_t *GlobalEntity(int slot)
{
    return EDICT_FROM_REF(pr_globals[slot].i);
}

void Record(const char *kind, const std::function<void(edict_t *, edict_t *)> &then)
{
    edict_t *self = GlobalEntity(GLOBAL_SELF);
    edict_t *other = GlobalEntity(GLOBAL_OTHER);
    PhysicsTest::calls.push_back({kind, self, other, pr_globals[GLOBAL_TIME].f});
    if (then) then(self, other);
}

int32_t FunctionNumber(const char *name)
{
    // A function's number is its index in pr_functions, so the name has to be one that the loaded
    // program defines.
    return int32_t(ED_FindFunction(name) - pr_functions);
}

} // namespace

std::vector<PhysicsTest::call_t> CallsOf(const std::vector<PhysicsTest::call_t> &calls,
                                         const std::string &kind)
{
    std::vector<PhysicsTest::call_t> out;
    for (const auto &c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

void PhysicsTest::SetUp()
{
    MapTest::SetUp();
    SV_RegisterServerVariables();
    calls.clear();
    on_think = on_touch = on_blocked = nullptr;
    // After this only the four slots below can be called; their numbers have to match the builtin
    // lines in physics_program.
    for (auto &b : pr_builtins)
        b = nullptr;
    pr_builtins[60] = [] { Record("think", on_think); };
    pr_builtins[61] = [] { Record("touch", on_touch); };
    pr_builtins[62] = [] { Record("blocked", on_blocked); };
    pr_builtins[63] = [] { Record("start_frame", nullptr); };
}

void PhysicsTest::StartLevel(const std::vector<uint8_t> &map_bytes)
{
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(AssembleProgram(physics_program, "physics_test.kasm", &program, &error)) << error;
    Test_LoadProgramBytes(program);
    sv.time = 1.0;
    sv.state = ss_active;
    realtime = 1.0;
    // Equal to realtime, so the first Frame(dt) measures an interval of exactly dt.
    physics_old_time = 1.0;

    think_fn = FunctionNumber("on_think");
    touch_fn = FunctionNumber("on_touch");
    blocked_fn = FunctionNumber("on_blocked");
    start_frame_fn = FunctionNumber("on_start_frame");
    pr_globals[GLOBAL_START_FRAME_FN].i = start_frame_fn;

    CaptureOutput([&] { world = LoadMap("maps/level.bsp", map_bytes); });
    sv.world_model = world;
    sv.models[1] = world;
    // Submodel "*1" goes to slot 2, since slot 1 holds the world; an entity's model index has to
    // follow the same shift.
    for (int i = 1; i < world->num_submodels; i++)
        sv.models[i + 1] = Mod_LoadByName(("*" + std::to_string(i)).c_str(), 0);
    // Spawn links entities, so the tree has to exist before the first one is made.
    SV_BuildAreaTree();

    edict_t *w = sv.edicts;
    w->free = 0;
    ED_Float(w, FIELD_MODEL_INDEX) = 1;
    ED_Float(w, FIELD_SOLID) = SOLID_BSP;
    ED_Float(w, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
    SV_CopyMoveVars();
}

void PhysicsTest::StartRoom()
{
    StartLevel(CompileOrFail(LevelBuilder().Room({-256, -256, 0}, {256, 256, 256}, 16).Build()));
}

edict_t *PhysicsTest::Spawn(int move_type, int solid, const vec3 &origin, const vec3 &mins,
                            const vec3 &maxs)
{
    edict_t *e = ED_Alloc();
    ED_Float(e, FIELD_MOVE_TYPE) = float(move_type);
    ED_Float(e, FIELD_SOLID) = float(solid);
    EntVec(e, FIELD_ORIGIN) = origin;
    EntVec(e, FIELD_MINS) = mins;
    EntVec(e, FIELD_MAXS) = maxs;
    Vec_Subtract(maxs, mins, EntVec(e, FIELD_SIZE));
    ED_Int(e, FIELD_CLASSNAME) = PR_StringNumber("test_entity");
    SV_LinkEntity(e, false);
    return e;
}

void PhysicsTest::Frame(double dt)
{
    // Both clocks move by the full dt even where physics caps its own step: Frame(0.5) adds 0.5
    // here while the program sees 0.1.
    realtime += dt;
    sv.time += dt;
    SV_PhysicsFrame();
}
