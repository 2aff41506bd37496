#include <gtest/gtest.h>

#include "check.h"

namespace {

// The printed text is the check's own, whatever the condition's spelling.
int half_of_positive(int n)
{
    VORMAK_CHECK(n > 0, "value > 0");
    return n / 2;
}

TEST(Check, PassingCheckLetsTheFunctionGoOn)
{
    EXPECT_EQ(half_of_positive(4), 2);
}

TEST(CheckDeathTest, FailingCheckPrintsItsTextAndAborts)
{
    EXPECT_DEATH(half_of_positive(0), "Assertion `value > 0' failed");
}

}  // namespace
