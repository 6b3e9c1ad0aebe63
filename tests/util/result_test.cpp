/*
 * Exercises a result type through two helpers that fail on demand, one yielding a move-only
 * pointer and one yielding no value.
 */
#include "util/result.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using generator::make_error;
using generator::Result;

namespace {

Result<std::unique_ptr<int>, std::string> parse_positive(int n)
{
    if (n <= 0)
        return make_error(std::string("not positive: ") + std::to_string(n));
    return std::make_unique<int>(n);
}

Result<void, std::string> check(bool ok)
{
    if (!ok)
        return make_error(std::string("failed"));
    // Empty braces mean success here, as there is no value to return.
    return {};
}

} // namespace

TEST(Result, CarriesValueOrErrorOfMoveOnlyTypes)
{
    auto good = parse_positive(3);
    ASSERT_TRUE(good.has_value());
    // The first star reaches the unique_ptr, the second its int.
    EXPECT_EQ(**good, 3);
    // A unique_ptr cannot be copied, so value() is called on an rvalue to move it out.
    std::unique_ptr<int> taken = std::move(good).value();
    EXPECT_EQ(*taken, 3);

    auto bad = parse_positive(-1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not positive: -1");
}

TEST(Result, VoidResultReportsFailure)
{
    EXPECT_TRUE(check(true).has_value());
    auto failed = check(false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed");
}
