#include "Platform/Core/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace wick::platform;

TEST(Clock, UptimeIsMonotonicAndInSeconds)
{
    // The steady span encloses the uptime span, so a thread held between two readings cannot make
    // the uptime look faster than the steady clock.
    const auto steadyStart = std::chrono::steady_clock::now();
    const double first = uptimeSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double second = Clock::system().now();
    const double steadyElapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - steadyStart).count();
    EXPECT_GT(first, 0);
    EXPECT_GE(second - first, 0.019);
    EXPECT_LE(second - first, steadyElapsed + 0.001);
    double previous = uptimeSeconds();
    for (int i = 0; i < 10000; ++i) {
        const double now = uptimeSeconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    ManualClock clock(100);
    const Clock& asClock = clock;
    EXPECT_EQ(asClock.now(), 100);
    clock.advance(12.5);
    EXPECT_EQ(asClock.now(), 112.5);
    clock.set(3);
    EXPECT_EQ(asClock.now(), 3);

    // Advances from several threads are all counted.
    ManualClock shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                shared.advance(0.5);
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.now(), 20000.0);
}

// The boot clock counts the time asleep too: never behind the uptime, and moving with it while
// the machine is awake.
TEST(Clock, TheBootClockCountsSuspendedTimeAndMovesInSeconds)
{
    const double bootFirst = BootClock::instance().now();
    const double awakeFirst = uptimeSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double bootSecond = BootClock::instance().now();
    const double awakeSecond = uptimeSeconds();
    EXPECT_GE(bootFirst, awakeFirst - 0.001);
    EXPECT_GE(bootSecond - bootFirst, 0.019);
    // Both counted the same 20 ms (within what a busy machine can make of it).
    EXPECT_NEAR(bootSecond - bootFirst, awakeSecond - awakeFirst, 0.5);
}
