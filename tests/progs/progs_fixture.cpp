/*
 * Resets the server and program globals that tests share, then loads an image and leaves the level
 * ready for Run, which starts a function with self at entity 0.
 */
#include "progs_fixture.h"
#include "support/program_loading.h"

#include <cstring>

#include "common/hunk.h"
#include "clients/server_static.h"
#include "progs/level_state.h"
#include "support/core_fixture.h"

void ProgsTest::SetUp()
{
    Test_StartCore();
    sv = level_state_t{};
    server_static.info[0] = '\0';
    for (auto &b : pr_builtins)
        b = nullptr;
    pr_edict_size = 0;
    pr_strings = nullptr;
}

void ProgsTest::LoadBytes(const std::vector<uint8_t> &bytes)
{
    Test_LoadProgramBytes(bytes);
    sv.time = 1.0;
    sv.state = ss_loading;
}

void ProgsTest::Load(const ProgramBuilder &program)
{
    LoadBytes(program.Bytes());
}

void ProgsTest::Run(int function)
{
    pr_globals[GLOBAL_SELF].i = 0;
    PR_ExecuteProgram(function);
}

// Inserts before the head, which is the tail of the circular list; an empty head must already
// point to itself.
void LinkInto(area_link_t *head, edict_t *e)
{
    e->area.next = head;
    e->area.prev = head->prev;
    head->prev->next = &e->area;
    head->prev = &e->area;
}
