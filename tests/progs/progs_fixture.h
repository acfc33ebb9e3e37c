// A fixture that loads a program made in code into a level with an edict table.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "program_builder.h"

// Core modules started, sv cleared, builtins emptied.
class ProgsTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    // Loads the program from level memory, allocates the edict table and puts
    // the level in the loading state at time 1 with 33 entities in use.
    void Load(const ProgramBuilder &program);
    void LoadBytes(const std::vector<uint8_t> &bytes);
    // Runs the function with self = entity 0.
    void Run(int function);
    float GlobalF(int slot) const { return pr_globals[slot].f; }
};

// The fatal message of SV_Error as it reaches standard output.
#define EXPECT_SV_ERROR(statement, message)                                                        \
    EXPECT_FATAL_OUTPUT(statement, std::string("SV_Error: ") + (message) + "\n")

// Puts e's area link into the list at head, as the area tree does.
void LinkInto(area_link_t *head, edict_t *e);
