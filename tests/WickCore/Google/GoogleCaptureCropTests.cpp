/*
 * Checks GoogleCaptureCrop::valid against a table of edge fractions: each edge may cut at most
 * 0.4, top with bottom and left with right must stay under 0.8 together, and negative, NaN or
 * infinite values are refused, though -0.0 passes.
 */
#include "WickCore/Google/GoogleCaptureCrop.h"

#include <gtest/gtest.h>

#include <limits>

using wick::GoogleCaptureCrop;

namespace {

TEST(GoogleCaptureCrop, ValidOnlyWithinEachEdgeAndPairLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        GoogleCaptureCrop crop;
        bool valid;
    };
    // Fields run top, bottom, left, right; an empty crop keeps the whole frame and is valid.
    const Case cases[] = {
        {{}, true},
        {{0.4, 0.39, 0, 0}, true},
        {{0.4, 0.4, 0, 0}, false},        // the pair reaches 0.8
        {{0, 0, 0.4, 0.4}, false},
        {{0, 0, 0.39, 0.4}, true},
        {{0.4, 0, 0.4, 0}, true},         // adjacent edges are not a pair
        {{0.41, 0, 0, 0}, false},
        {{-0.01, 0, 0, 0}, false},
        {{0, -0.0, 0, 0}, true},
        {{0, 0, nan, 0}, false},
        {{0, 0, 0, inf}, false},
        {{0.1, 0.1, 0.1, 0.1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.crop.top << " " << c.crop.bottom << " " << c.crop.left << " "
                                        << c.crop.right);
        EXPECT_EQ(c.crop.valid(), c.valid);
    }
}

} // namespace
