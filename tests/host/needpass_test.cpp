// The "needpass" serverinfo key follows the two password variables.
#include <cstring>
#include <gtest/gtest.h>

#include "clients/server_static.h"
#include "common/info.h"
#include "console/cvar.h"
#include "console/server_variables.h"
#include "host/host.h"
#include "support/core_fixture.h"

namespace
{

class NeedPassTest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // A key left by an earlier test would hide whether this one set it.
        memset(server_static.info, 0, sizeof(server_static.info));
        SV_RegisterServerVariables();
    }
    std::string NeedPass() { return Info_ValueForKey(server_static.info, "needpass"); }
};

TEST_F(NeedPassTest, FirstRunPrintsOnceAndLaterRunsOnlyOnChange)
{
    EXPECT_EQ(CaptureOutput([] { SV_UpdateNeedPass(); }), "Updated needpass.\n");
    EXPECT_EQ(CaptureOutput([] { SV_UpdateNeedPass(); }), "");
    // Setting the variable is what makes the next run do its work again; the run before it found
    // no change and stayed silent.
    Cvar_Set("password", "");
    EXPECT_EQ(CaptureOutput([] { SV_UpdateNeedPass(); }), "Updated needpass.\n");
    EXPECT_EQ(NeedPass(), "");
}

TEST_F(NeedPassTest, BitsFollowThePasswords)
{
    // The player password counts 1 and the spectator password 2, so both together give "3". The
    // word "none" counts as no password, and a sum of zero gives an empty value instead of "0".
    struct Case {
        const char *player, *spectator, *needpass;
    } cases[] = {
        {"secret", "", "1"},    {"", "watch", "2"},   {"secret", "watch", "3"},
        {"none", "watch", "2"}, {"none", "none", ""}, {"", "", ""},
    };
    // The cases share one info string, so the fifth also shows that the "2" left by the fourth is
    // removed.
    for (const Case &c : cases) {
        Cvar_Set("password", c.player);
        Cvar_Set("spectator_password", c.spectator);
        CaptureOutput([] { SV_UpdateNeedPass(); });
        EXPECT_EQ(NeedPass(), c.needpass) << c.player << " / " << c.spectator;
    }
}

} // namespace
