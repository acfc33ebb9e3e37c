/*
 * Changes state in several modules between two calls of Test_StartCore and checks that the second
 * call puts all of it back, so that tests in one process do not depend on their order.
 */
#include <gtest/gtest.h>

#include "clients/redirect.h"
#include "common/info.h"
#include "console/command_table.h"
#include "host/module_resets.h"
#include "net/ip_filter.h"
#include "sys/parameters.h"
#include "support/core_fixture.h"
#include "sys/print.h"
#include "world/physics.h"

namespace
{

// What one test leaves behind in several rooms is gone when the next starts.
TEST(ModuleResets, TheBaseStartLeavesNoModuleAsTheLastTestLeftIt)
{
    Test_StartCore();
    SV_InitFilterCommands();
    CaptureOutput([] { Cmd_ExecuteLine("addip 10.1.2.3"); });
    // Without this check, the zero count below could pass because the filter was never added.
    ASSERT_EQ(SV_FilterCount(), 1);
    SV_RedirectBegin(REDIRECT_PACKET);
    host_initialized = true;
    move_vars.gravity = 100;
    con_developer_on = true;
    info_high_chars = true;

    Test_StartCore();
    EXPECT_EQ(SV_FilterCount(), 0);
    EXPECT_EQ(redirect_mode, REDIRECT_NONE);
    // A redirect still in force would hold this text back and leave the capture empty.
    EXPECT_EQ(CaptureOutput([] { Con_Print("shown\n"); }), "shown\n");
    EXPECT_FALSE(host_initialized);
    EXPECT_EQ(move_vars.gravity, 0);
    EXPECT_FALSE(con_developer_on);
    EXPECT_FALSE(info_high_chars);
}

} // namespace
