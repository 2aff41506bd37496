#include <gtest/gtest.h>

#include "check.h"

namespace {

void require_positive(int value)
{
    VORMAK_CHECK(value > 0);
}

TEST(Check, PassingCheckReturns)
{
    require_positive(1);
}

TEST(CheckDeathTest, FailingCheckNamesExpressionAndAborts)
{
    EXPECT_DEATH(require_positive(0), "Assertion `value > 0' failed");
}

}  // namespace
