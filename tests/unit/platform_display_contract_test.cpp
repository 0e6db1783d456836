// The null backend against the display contract that every backend keeps.
#include <gtest/gtest.h>

#include "platform/display.h"
#include "tests/contract/display_contract.h"

TEST(DisplayContract, NullKeepsIt) {
    std::unique_ptr<platform::Display> display = platform::CreateNullDisplay(false);
    const auto results = display_contract::CheckDisplayContract(*display);
    EXPECT_GE(results.size(), 10u);
    for (const auto& result : results) EXPECT_EQ(result.failure, "") << result.name;
}
