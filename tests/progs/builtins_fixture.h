// A level for the builtin tests: a compiled map as the world model with its
// area tree, a small program, the level buffers, client slots and the builtin
// table, with helpers that set parameters and call a builtin by number.
#pragma once

#include <string>
#include <vector>

#include "clients/client_record.h"
#include "level_compiler.h"
#include "progs_fixture.h"
#include "support/fatal.h"
#include "world/map_format.h"
#include "world/model.h"

// A program fault: the message line, then the stop.
#define EXPECT_RUN_ERROR(statement, message)                                                       \
    EXPECT_FATAL_OUTPUT(statement, std::string(message) + "\nSV_Error: Program error\n")

class BuiltinsTest : public ProgsTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // A room from -256 -256 0 to 256 256 256 with a water pool in one corner,
    // unless the test gives its own map.
    void StartLevel(const LevelDescription &map = DefaultMap());
    static LevelDescription DefaultMap();

    // Parameters: floats, vectors, entities and texts (kept in the
    // run-time string table; the text must outlive the test).
    void ParmF(int i, float f);
    void ParmV(int i, float x, float y, float z);
    void ParmE(int i, const edict_t *e);
    void ParmS(int i, const char *text);
    void ParmInt(int i, int32_t bits);
    // Calls builtin n as the program would with `args` arguments.
    void Call(int n, int args = 0);

    float ReturnF() const { return pr_globals[OFS_RETURN].f; }
    vec3 ReturnV() const;
    edict_t *ReturnE() const;
    std::string ReturnS() const;
    vec3 GlobalV(int slot) const;

    // A new entity at an origin with a box, linked without touches.
    edict_t *Spawn(int solid, vec3 origin, vec3 mins, vec3 maxs);
    // Client slot i (0..31) in the given state, with its entity i + 1.
    client_record_t *Client(int i, int state = CLIENT_SPAWNED);
    // The bytes written to a buffer so far.
    static std::vector<uint8_t> Bytes(const msgbuf_t &buffer);

    model_t *world = nullptr;
    // A program function that runs builtin HOOK_BUILTIN (a gap of the table,
    // free for a test's own code), e.g. as a touch function.
    static constexpr int HOOK_BUILTIN = 60;
    int hook_function = 0;
};

vec3 &EntV(edict_t *e, int slot);
inline vec3 Vec(float x, float y, float z)
{
    return vec3{{x, y, z}};
}
std::vector<uint8_t> StringBytes(const std::string &text); // the text and its NUL
