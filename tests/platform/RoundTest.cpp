/*
 * Checks rounding to a 32-bit integer, with halves going to the even neighbour.
 */
#include <gtest/gtest.h>

#include "platform/Round.h"

TEST(Round, HalvesGoToEven) {
    const struct {
        long double Value;
        int32_t Expected;
    } cases[] = {{0.5L, 0},   {1.5L, 2},    {2.5L, 2},    {-0.5L, 0}, {-1.5L, -2},
                 {-2.5L, -2}, {2.4999L, 2}, {2.5001L, 3}, {-7.7L, -8}};
    for (const auto& c : cases) {
        EXPECT_EQ(Round(c.Value), c.Expected) << static_cast<double>(c.Value);
    }
}

// Results wrap instead of saturating: 2^31 becomes INT32_MIN, and 2^32 + 5 leaves 5.
TEST(Round, KeepsTheLow32BitsOfLargeResults) {
    EXPECT_EQ(Round(2147483648.0L), INT32_MIN);
    EXPECT_EQ(Round(4294967296.0L + 5), 5);
}
