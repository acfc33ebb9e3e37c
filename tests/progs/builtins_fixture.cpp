/*
 * Prepares the server state that a builtin needs and gives tests a way to call one without a
 * running program. SetUp fills the builtin table, registers the console variables and clears the
 * client records; StartLevel then loads a program and a compiled map, sets up the level buffers
 * and puts the world and client entities in use. After that, the Parm helpers write the parameter
 * globals, Call runs a table entry, and the Return helpers read what it left in the return slots.
 * Helpers that touch entities need StartLevel first.
 */
#include "builtins_fixture.h"

#include <cstring>

#include "common/hunk.h"
#include "console/cvar.h"
#include "console/frag_log.h"
#include "clients/server_static.h"
#include "console/server_variables.h"
#include "progs/builtins.h"
#include "progs/builtins_internal.h"
#include "progs/level_state.h"
#include "world/world.h"

void BuiltinsTest::SetUp()
{
    ProgsTest::SetUp();
    PR_InitBuiltins();
    Mod_Init();
    Cvar_RegisterVariable(&sv_aim);
    Cvar_RegisterVariable(&teamplay);
    Cvar_RegisterVariable(&developer);
    Cvar_RegisterVariable(&sv_phs);

    memset(&server_static, 0, sizeof(server_static)); // too large for a temporary on the stack
    server_static.log_sequence = 1;
    // These buffers, and the client ones below, point at storage inside server_static, so they
    // must be set after the clearing, which would wipe their pointers.
    for (int i = 0; i < 2; i++)
        SZ_Init(&server_static.log[i], server_static.log_buffers[i], FRAG_LOG_BUFFER_SIZE, true);
    for (client_record_t &c : server_static.clients)
        SZ_Init(&c.channel.message, c.channel.message_store, MAX_DATAGRAM, false);
    frag_log_file = nullptr;
    pf_local_info = nullptr;
}

void BuiltinsTest::TearDown()
{
    Mod_Reset();
    pf_local_info = nullptr;
}

LevelDescription BuiltinsTest::DefaultMap()
{
    return LevelBuilder()
        .Room({-256, -256, 0}, {256, 256, 256}, 16)
        .Box(CONTENTS_WATER, {128, 128, 0}, {256, 256, 64})
        .Build();
}

void BuiltinsTest::StartLevel(const LevelDescription &map)
{
    ProgramBuilder program;
    program.Function("main");
    program.Op(OP_DONE);
    // Tests that need a touch function store this number in an entity and put their own code into
    // the HOOK_BUILTIN entry of the table.
    hook_function = program.Builtin("hook", HOOK_BUILTIN);
    Load(program);

    std::string error;
    std::vector<uint8_t> bytes = CompileLevel(map, {}, &error);
    ASSERT_FALSE(bytes.empty()) << error;
    // The vector is destroyed when this function returns, so the loader works on a copy in hunk
    // memory.
    auto *file = static_cast<uint8_t *>(Hunk_Alloc(int32_t(bytes.size()), "map"));
    std::memcpy(file, bytes.data(), bytes.size());
    world = Mod_ForName("maps/test.bsp");
    // The map comes from memory, not from a file of that name, so the record is marked as already
    // loaded before the loader fills it.
    world->needs_load = 0;
    loadmodel = world;
    Mod_LoadBrushModel(world, file, int32_t(bytes.size()));

    sv.world_model = world;
    sv.models[1] = world;
    sv.model_precache[0] = "";
    sv.model_precache[1] = "maps/test.bsp";
    sv.sound_precache[0] = "";
    // Static, because the precache list keeps using these names after this function has returned.
    static char submodel_names[MAX_MODELS][16];
    // Submodel 0 is the world itself, already at index 1, so submodel i goes to index i + 1: "*1"
    // is model 2.
    for (int i = 1; i < world->num_submodels; i++) {
        std::snprintf(submodel_names[i], sizeof(submodel_names[i]), "*%i", i);
        sv.model_precache[i + 1] = submodel_names[i];
        sv.models[i + 1] = Mod_LoadByName(submodel_names[i], 0);
    }
    SZ_Init(&sv.datagram, sv.datagram_store, MAX_DATAGRAM, true);
    SZ_Init(&sv.reliable_datagram, sv.reliable_datagram_store, MAX_DATAGRAM, false);
    SZ_Init(&sv.multicast, sv.multicast_store, MAX_DATAGRAM, false);
    SZ_Init(&sv.signon, sv.signon_buffers[0], MAX_DATAGRAM, false);
    sv.num_signon_buffers = 1;
    // The tree needs the world model set above, and it must exist before Spawn links an entity
    // into it.
    SV_BuildAreaTree();

    edict_t *w = sv.edicts;
    w->free = 0;
    // Matches the world's place in sv.models and sv.model_precache.
    ED_Float(w, FIELD_MODEL_INDEX) = 1;
    ED_Float(w, FIELD_SOLID) = SOLID_BSP;
    ED_Float(w, FIELD_MOVE_TYPE) = MOVETYPE_PUSH;
    for (int i = 1; i <= MAX_CLIENTS; i++) {
        EDICT_NUM(i)->free = 0;
        // Entity 0 is the world, so client slot 0 owns entity 1 and the numbers stay one apart.
        server_static.clients[i - 1].edict = EDICT_NUM(i);
    }
}

void BuiltinsTest::ParmF(int i, float f)
{
    pr_globals[OFS_PARM(i)].f = f;
}

void BuiltinsTest::ParmV(int i, float x, float y, float z)
{
    // A vector fills three consecutive global slots, starting at the parameter's first.
    pr_globals[OFS_PARM(i)].f = x;
    pr_globals[OFS_PARM(i) + 1].f = y;
    pr_globals[OFS_PARM(i) + 2].f = z;
}

void BuiltinsTest::ParmE(int i, const edict_t *e)
{
    pr_globals[OFS_PARM(i)].i = REF_FROM_EDICT(e);
}

void BuiltinsTest::ParmS(int i, const char *text)
{
    pr_globals[OFS_PARM(i)].i = PR_StringNumber(text);
}

void BuiltinsTest::ParmInt(int i, int32_t bits)
{
    pr_globals[OFS_PARM(i)].i = bits;
}

void BuiltinsTest::Call(int n, int args)
{
    // Builtins that join a varying number of texts rely on this count, so a call must pass the
    // real number of arguments.
    pr_arg_count = args;
    pr_builtins[n]();
}

vec3 BuiltinsTest::ReturnV() const
{
    return GlobalV(OFS_RETURN);
}

vec3 BuiltinsTest::GlobalV(int slot) const
{
    return Vec(pr_globals[slot].f, pr_globals[slot + 1].f, pr_globals[slot + 2].f);
}

edict_t *BuiltinsTest::ReturnE() const
{
    return EDICT_FROM_REF(pr_globals[OFS_RETURN].i);
}

std::string BuiltinsTest::ReturnS() const
{
    return PR_StringAt(pr_globals[OFS_RETURN].i);
}

edict_t *BuiltinsTest::Spawn(int solid, vec3 origin, vec3 mins, vec3 maxs)
{
    edict_t *e = ED_Alloc();
    ED_Float(e, FIELD_SOLID) = float(solid);
    EntV(e, FIELD_ORIGIN) = origin;
    EntV(e, FIELD_MINS) = mins;
    EntV(e, FIELD_MAXS) = maxs;
    Vec_Subtract(maxs, mins, EntV(e, FIELD_SIZE));
    // Linking files the entity under its box in the world, so origin, mins and maxs have to be in
    // place before it.
    SV_LinkEntity(e, false);
    return e;
}

client_record_t *BuiltinsTest::Client(int i, int state)
{
    client_record_t *c = &server_static.clients[i];
    c->state = state;
    c->edict = EDICT_NUM(i + 1);
    std::snprintf(c->name, sizeof(c->name), "player%d", i + 1);
    return c;
}

std::vector<uint8_t> BuiltinsTest::Bytes(const msgbuf_t &buffer)
{
    return std::vector<uint8_t>(buffer.data, buffer.data + buffer.cursize);
}

vec3 &EntV(edict_t *e, int slot)
{
    // The three floats of the field are viewed in place as a vec3, so assigning to the result
    // changes the entity itself.
    return *reinterpret_cast<vec3 *>(ED_Vector(e, slot));
}

std::vector<uint8_t> StringBytes(const std::string &text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}
