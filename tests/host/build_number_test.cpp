#include <gtest/gtest.h>

#include "host/host.h"

TEST(BuildNumber, CountsDaysFromTheProjectEpoch)
{
    struct Case {
        const char *date;
        int build;
    } cases[] = {
        {"Jan  1 2000", 381},       {"Mar  1 2000", 441}, // February of a leap year counts
        {"Mar  1 2001", 806},                             // and of a common year does not
        {"jan  2 2000", 382},       // the month compares without regard to case
        {"Xyz  1 2000", 381 + 335}, // an unknown month counts as December (of a leap year)
    };
    for (const Case &c : cases)
        EXPECT_EQ(SV_BuildNumberOf(c.date), c.build) << c.date;
}

TEST(BuildNumber, TheCachedNumberIsTheBuildDatesNumber)
{
    EXPECT_EQ(SV_BuildNumber(), SV_BuildNumberOf(SV_BuildDate()));
}
