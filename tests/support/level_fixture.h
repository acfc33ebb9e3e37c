// A level spawned through the real level change: a map compiled in code and a
// small assembled program written to a fresh base directory, client slots
// set up by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/client_record.h"
#include "level_compiler.h"
#include "progs/edict.h"
#include "support/fatal.h"

// The whole output of SV_Error: its console line, then Sys_Error's.
#define EXPECT_SERVER_ERROR(statement, message)                                                    \
    EXPECT_FATAL_OUTPUT(statement, std::string("SV_Error: ") + (message) +                         \
                                       "\nERROR: SV_Error: " + (message) + "\n\n")

// The fixture program: a world that precaches the player model through the
// fixture's builtin 20, spawn functions for a few classes ("static_thing"
// writes SIGNON_WRITE_SIZE bytes of sign-on data through builtin 21), and
// spawn parameters 7 and 16 kept across a level change.
constexpr int SIGNON_WRITE_SIZE = 400;
extern const char *spawn_test_program;

class SpawnTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    void WriteGameFile(const std::string &name, const std::vector<uint8_t> &bytes);
    void WriteMap(const std::string &level, const LevelDescription &desc);
    // Assembles the program (spawn_test_program unless given) into mp/progs.dat.
    void WriteProgram(const std::string &source = spawn_test_program);
    // Runs the level change; its console output.
    std::string Spawn(const char *level);

    // Slot i in the given state, with empty queues, bound to entity i + 1 once a
    // level exists, standing at origin.
    client_record_t &Client(int slot, int state, float x = 0, float y = 0, float z = 0);
    void MoveClient(int slot, float x, float y, float z);

    std::string base_dir;

  private:
    static std::string MakeTempBase();
};

// The demo level (demo/maps/start.lvl): two rooms joined by a bent corridor.
LevelDescription DemoLevel();

// Two sealed rooms along x: west x -800..-32, east 32..800, both y -128..128 and
// z 0..128. Nothing in one can see or hear the other.
LevelDescription SealedRooms();
