/*
 * Runs the list of shutdown steps directly, through fatal errors and through the orderly exit, and
 * checks which steps run, in what order and with what text. Direct runs record into a shared
 * string. Fatal runs end their process, so their steps print and the output is compared instead.
 * Each test starts from an empty list, and the host's own steps are registered again afterwards.
 */
#include <gtest/gtest.h>
#include <string>

#include "host/host.h"
#include "support/core_fixture.h"
#include "support/fatal.h"
#include "sys/error.h"
#include "sys/print.h"
#include "sys/shutdown.h"

namespace
{

std::string ran;

void StepA(const char *text)
{
    ran += std::string("A:") + (text ? text : "null") + ";";
}

void StepB(const char *text)
{
    ran += std::string("B:") + (text ? text : "null") + ";";
}

void PrintingStep(const char *text)
{
    printf("step %s\n", text ? "with text" : "bare");
}

void FailingStep(const char *)
{
    printf("step fails\n");
    Sys_Error("again");
}

class ShutdownHooks : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        Sys_ResetShutdownHooks();
        ran.clear();
    }
    void TearDown() override { SV_RegisterShutdownHooks(); }
};

TEST_F(ShutdownHooks, StepsRunInOrderAndABareErrorRunsOnlyThoseForEveryExit)
{
    Sys_AddShutdownHook(StepA);
    // The true marks a step that also runs when there is no text, the case of a bare error.
    Sys_AddShutdownHook(StepB, true);
    Sys_RunShutdownHooks("bye\n");
    EXPECT_EQ(ran, "A:bye\n;B:bye\n;");
    ran.clear();
    Sys_RunShutdownHooks(nullptr);
    EXPECT_EQ(ran, "B:null;");
}

TEST_F(ShutdownHooks, AFullListIsABrokenInvariant)
{
    for (int i = 0; i < MAX_SHUTDOWN_HOOKS; i++)
        Sys_AddShutdownHook(StepA);
    EXPECT_SYS_ERROR(Sys_AddShutdownHook(StepA), "Sys_AddShutdownHook: too many steps");
}

TEST_F(ShutdownHooks, ServerErrorRunsEveryStepAndSystemErrorOnlyTheLastingOnes)
{
    Sys_AddShutdownHook(PrintingStep);
    // The step runs once, although SV_Error goes on into Sys_Error.
    EXPECT_FATAL_OUTPUT(SV_Error("x"), "SV_Error: x\nstep with text\nERROR: SV_Error: x\n\n");
    EXPECT_FATAL_OUTPUT(Sys_Error("y"), "ERROR: y\n");
    Sys_AddShutdownHook(PrintingStep, true);
    EXPECT_FATAL_OUTPUT(Sys_Error("z"), "step bare\nERROR: z\n");
}

TEST_F(ShutdownHooks, AStepThatFailsAgainEndsWithItsOwnErrorWithoutLooping)
{
    Sys_AddShutdownHook(FailingStep, true);
    // "first" never appears: the error raised inside the step replaces it.
    EXPECT_FATAL_OUTPUT(Sys_Error("first"), "step fails\nERROR: again\n");
}

TEST_F(ShutdownHooks, TheOrderlyExitSaysSoBeforeTheStepsAndExitsWithZero)
{
    Sys_AddShutdownHook(PrintingStep);
    // The exit check matches standard error only, so the child points its standard output there.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            SV_Quit();
        },
        ::testing::ExitedWithCode(0), RegexQuote("Shutting down.\nstep with text\n"));
}

} // namespace
