/*
 * Tests PresentationFrameGate, which admits picture times only for the open take's token and
 * counter. It converts seconds to rounded microseconds and requires each admitted time to be
 * strictly later than the last. Only out-of-order times are counted in rejectedOrdering. Reopening
 * or closing invalidates earlier counters, and the counter saturates at its maximum.
 */
#include "WickCore/Feed/PresentationFrameGate.h"

#include <gtest/gtest.h>

#include <QList>

#include <cmath>
#include <limits>

using namespace wick;
using platform::Uuid;

TEST(PresentationFrameGateTests, AdmitsOnlyIncreasingTimesOfTheCurrentTake)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        const char* name;
        double seconds;
        std::optional<qint64> micros;
        quint64 rejected;
    };
    // Times round half away from zero: 0.5 µs gives 1, and 2.5 µs gives 3. 3.1 µs rounds to 3,
    // equal to the last time, so it counts as out of order. Values below zero, NaN, infinity or
    // above 86,400 seconds are refused without counting. 86,400 itself is allowed.
    const QList<Step> steps = {
        {"first at 0", 0, 0, 0},
        {"second at 0", 0, std::nullopt, 1},
        {"-0.0 is zero, not increasing", -0.0, std::nullopt, 2},
        {"half a microsecond rounds up", 0.0000005, 1, 2},
        {"2.5 microseconds round away from zero", 0.0000025, 3, 2},
        {"rounding down to the last time", 0.0000031, std::nullopt, 3},
        {"below zero counts nothing", -0.5, std::nullopt, 3},
        {"NaN counts nothing", nan, std::nullopt, 3},
        {"infinity counts nothing", std::numeric_limits<double>::infinity(), std::nullopt, 3},
        {"86,400.5 counts nothing", 86'400.5, std::nullopt, 3},
        {"one second", 1, 1'000'000, 3},
        {"going back", 0.5, std::nullopt, 4},
        {"86,400", 86'400, 86'400'000'000, 4},
    };
    PresentationFrameGate gate;
    const Uuid token = Uuid::random();
    gate.open(token);
    for (const Step& step : steps) {
        // Passing the gate's own current counter isolates the time rules from staleness.
        EXPECT_EQ(gate.accept(token, gate.counter(), step.seconds), step.micros) << step.name;
        EXPECT_EQ(gate.rejectedOrdering(), step.rejected) << step.name;
    }
}

TEST(PresentationFrameGateTests, StalePicturesAreRefusedWithoutCounting)
{
    PresentationFrameGate gate;
    EXPECT_EQ(gate.counter(), 0u);
    EXPECT_FALSE(gate.token());
    const Uuid take = Uuid::random();
    EXPECT_FALSE(gate.accept(take, 0, 1)) << "closed";

    gate.open(take);
    const quint64 stamped = gate.counter();
    // A fresh gate's counter starts at 0, and open moves it to 1.
    EXPECT_EQ(stamped, 1u) << "open closes first";
    EXPECT_TRUE(gate.current(take, stamped));
    EXPECT_FALSE(gate.current(Uuid::random(), stamped));
    EXPECT_FALSE(gate.current(take, stamped + 1));
    EXPECT_EQ(gate.accept(take, stamped, 5), 5'000'000);

    // Reopening with the same token still bumps the counter and forgets the last admitted time, so
    // 1 second is accepted after 5.
    gate.open(take);
    EXPECT_FALSE(gate.accept(take, stamped, 6)) << "a counter from before the reopen";
    EXPECT_EQ(gate.accept(take, gate.counter(), 1), 1'000'000) << "the last time was forgotten";
    gate.close();
    EXPECT_FALSE(gate.token());
    EXPECT_FALSE(gate.accept(take, gate.counter(), 7));
    EXPECT_EQ(gate.rejectedOrdering(), 0u);
}

TEST(PresentationFrameGateTests, CounterStopsAtItsLargestValueAndTheGateStaysClosed)
{
    const quint64 largest = std::numeric_limits<quint64>::max();
    // Starting two below the maximum, the first open takes the counter to largest − 1. The second
    // open reaches largest and leaves the gate without a token. Later opens cannot advance it, so
    // no picture is ever current again.
    PresentationFrameGate gate = PresentationFrameGate::startingAt(largest - 2);
    const Uuid take = Uuid::random();
    gate.open(take);
    EXPECT_EQ(gate.counter(), largest - 1);
    EXPECT_TRUE(gate.current(take, largest - 1));
    gate.open(take);
    EXPECT_EQ(gate.counter(), largest);
    EXPECT_FALSE(gate.token()) << "closed for good";
    EXPECT_FALSE(gate.accept(take, largest, 1));
    gate.close();
    gate.open(take);
    EXPECT_EQ(gate.counter(), largest);
    EXPECT_FALSE(gate.current(take, largest));
}
