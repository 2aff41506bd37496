#include <gtest/gtest.h>

#include "check.h"

namespace {

int half_of_positive(int value)
{
    VORMAK_CHECK(value > 0);
    return value / 2;
}

TEST(Check, PassingCheckLetsTheFunctionGoOn)
{
    EXPECT_EQ(half_of_positive(4), 2);
}

TEST(CheckDeathTest, FailingCheckNamesExpressionAndAborts)
{
    EXPECT_DEATH(half_of_positive(0), "Assertion `value > 0' failed");
}

}  // namespace
