#include <string>

#include "progs_fixture.h"
#include "support/core_fixture.h"

namespace
{

class FaultReportTest : public ProgsTest
{
};

// A global whose name and value fill the description buffer: the description
// is cut to 510 characters and still ends in its blank.
TEST_F(FaultReportTest, ALongGlobalDescriptionIsCutInsideItsBuffer)
{
    ProgramBuilder p;
    const std::string name(600, 'n');
    uint16_t x = p.Global(name, ev_float);
    Load(p);
    program_statement_t s = {OP_NOT_F, x, 0, 0};
    std::string out = CaptureOutput([&] { PR_PrintStatement(&s); });
    std::string description = std::to_string(x) + "(" + name;
    description.resize(510);
    EXPECT_EQ(out, "NOT_F      " + description + " \n");
}

} // namespace
