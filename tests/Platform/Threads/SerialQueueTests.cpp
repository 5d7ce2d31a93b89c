#include "Platform/Threads/SerialQueue.h"

#include "support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace wick::platform;
using wick::test::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Waits (without the event loop) until everything queued on `queue` so far has run.
void drain(SerialQueue& queue)
{
    queue.sync([] {});
}

TEST(SerialQueue, RunsWorkOneAtATimeInSubmissionOrder)
{
    auto queue = SerialQueue::create("test.order");
    constexpr int kWriters = 4;
    constexpr int kItems = 500;
    std::vector<std::pair<int, int>> seen; // touched only on the queue
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    std::atomic<bool> offQueue = false;

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kItems; ++i) {
                queue->async([&, w, i] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    if (!queue->isCurrent())
                        offQueue = true;
                    seen.emplace_back(w, i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (std::thread& t : writers)
        t.join();
    drain(*queue);

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offQueue);
    EXPECT_FALSE(queue->isCurrent());
    ASSERT_EQ(seen.size(), size_t(kWriters * kItems));
    std::vector<int> next(kWriters, 0);
    for (const auto& [w, i] : seen) {
        EXPECT_EQ(i, next[w]) << "writer " << w << " out of order";
        next[w] = i + 1;
    }
}

TEST(SerialQueue, DifferentQueuesRunInParallel)
{
    // Each queue waits for the other to start: this only completes when they run side by side.
    auto a = SerialQueue::create("test.a");
    auto b = SerialQueue::create("test.b");
    std::promise<void> aStarted, bStarted;
    auto aSaw = bStarted.get_future();
    auto bSaw = aStarted.get_future();
    std::atomic<int> met = 0;
    a->async([&] {
        aStarted.set_value();
        if (aSaw.wait_for(5s) == std::future_status::ready)
            ++met;
    });
    b->async([&] {
        bStarted.set_value();
        if (bSaw.wait_for(5s) == std::future_status::ready)
            ++met;
    });
    drain(*a);
    drain(*b);
    EXPECT_EQ(met, 2);
}

TEST(SerialQueue, SyncRunsInlineOnItsOwnQueueAndPassesErrorsOn)
{
    auto queue = SerialQueue::create("test.sync");
    int value = 0;
    queue->sync([&] {
        // Already on the queue: runs inline instead of waiting for itself.
        queue->sync([&] { value = 7; });
    });
    EXPECT_EQ(value, 7);
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("inner"); }), std::runtime_error);
    // The queue still works after a failure.
    queue->sync([&] { value = 8; });
    EXPECT_EQ(value, 8);
}

TEST(SerialQueue, DelayedWorkCancelledInTimeNeverRuns)
{
    auto queue = SerialQueue::create("test.delayed");

    // Plainly in time: cancelled long before it is due.
    std::atomic<bool> early = false;
    DelayedWork work = queue->after(30ms, [&] { early = true; });
    EXPECT_TRUE(work.isPending());
    EXPECT_TRUE(work.cancel());
    EXPECT_FALSE(work.cancel());
    EXPECT_FALSE(work.isPending());

    // Racing the due time, from this thread and from the queue itself. Whatever cancel() answers
    // must hold: true means the work never runs, false means it ran.
    constexpr int kRaces = 400;
    std::vector<std::atomic<bool>> ran(kRaces);
    std::vector<char> kept(kRaces, 0);
    std::vector<DelayedWork> items;
    for (int i = 0; i < kRaces; ++i)
        items.push_back(queue->after(std::chrono::microseconds(i % 40 * 25), [&ran, i] { ran[i] = true; }));
    for (int i = 0; i < kRaces; i += 2)
        kept[i] = items[i].cancel();
    queue->sync([&] {
        for (int i = 1; i < kRaces; i += 2)
            kept[i] = items[i].cancel();
    });

    std::atomic<bool> sentinel = false;
    queue->after(60ms, [&] { sentinel = true; });
    ASSERT_TRUE(waitUntil([&] { return sentinel.load(); }));
    drain(*queue);
    int cancelled = 0;
    for (int i = 0; i < kRaces; ++i) {
        EXPECT_NE(bool(kept[i]), ran[i].load()) << "item " << i;
        cancelled += kept[i];
    }
    EXPECT_GT(cancelled, 0);
    EXPECT_FALSE(early);
}

TEST(SerialQueue, CancellingReleasesWhatTheWorkHeld)
{
    auto queue = SerialQueue::create("test.release");
    auto held = std::make_shared<int>(1);
    DelayedWork work = queue->after(10s, [held] {});
    EXPECT_EQ(held.use_count(), 2);
    work.cancel();
    EXPECT_EQ(held.use_count(), 1);

    RepeatingTimer timer = queue->every(10s, [held] {});
    EXPECT_EQ(held.use_count(), 2);
    timer.cancel();
    EXPECT_EQ(held.use_count(), 1);
}

TEST(SerialQueue, DelayedWorkRunsOnItsQueueAfterItsDelay)
{
    auto queue = SerialQueue::create("test.after");
    const auto start = Clock::now();
    std::atomic<bool> onQueue = false;
    std::atomic<Clock::rep> ranAt = 0;
    // Dropping the handle does not cancel delayed work.
    queue->after(20ms, [&] {
        onQueue = queue->isCurrent();
        ranAt = Clock::now().time_since_epoch().count();
    });
    ASSERT_TRUE(waitUntil([&] { return ranAt.load() != 0; }));
    EXPECT_TRUE(onQueue);
    EXPECT_GE(Clock::time_point(Clock::duration(ranAt.load())) - start, 20ms);
}

TEST(SerialQueue, RepeatingTimerKeepsItsCadenceWhateverTheHandlerTakes)
{
    // Each tick takes 30% of the interval. A timer that re-arms from "now" drifts by that much per
    // tick, so its ticks wander through every phase of the interval; a drift-free one stays near
    // the start of each interval, late only by wake-up latency.
    auto queue = SerialQueue::create("test.cadence");
    constexpr auto kInterval = 50ms;
    constexpr int kTicks = 12;
    std::mutex mutex;
    std::vector<Clock::time_point> ticks;
    const auto start = Clock::now();
    RepeatingTimer timer = queue->every(kInterval, [&] {
        {
            std::lock_guard lock(mutex);
            ticks.push_back(Clock::now());
        }
        std::this_thread::sleep_for(kInterval * 3 / 10);
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return ticks.size() >= size_t(kTicks);
    }));
    timer.cancel();

    std::lock_guard lock(mutex);
    int nearStart = 0;
    for (int n = 0; n < kTicks; ++n) {
        const auto sinceStart = ticks[n] - start;
        EXPECT_GE(sinceStart, kInterval * (n + 1)) << "tick " << n << " came early";
        if (sinceStart % kInterval < kInterval / 2)
            ++nearStart;
    }
    EXPECT_GE(nearStart, kTicks * 3 / 4);
}

TEST(SerialQueue, RepeatingTimerSkipsMissedTicksInsteadOfBursting)
{
    auto queue = SerialQueue::create("test.coalesce");
    constexpr auto kInterval = 10ms;
    std::mutex mutex;
    std::vector<Clock::time_point> ticks;
    RepeatingTimer timer = queue->every(kInterval, [&] {
        std::lock_guard lock(mutex);
        ticks.push_back(Clock::now());
    });
    // Keep the queue busy for ten intervals.
    Clock::time_point unblocked;
    queue->sync([&] {
        std::this_thread::sleep_for(kInterval * 10);
        unblocked = Clock::now();
    });
    std::this_thread::sleep_for(kInterval * 3 / 2);
    timer.cancel();

    std::lock_guard lock(mutex);
    int right_after = 0;
    for (const auto& t : ticks)
        if (t >= unblocked && t < unblocked + kInterval * 3 / 2)
            ++right_after;
    EXPECT_LE(right_after, 3) << "missed ticks were run in a burst";
}

TEST(SerialQueue, CancelledOrDroppedTimersTickNoMore)
{
    auto queue = SerialQueue::create("test.stop");
    struct Case {
        const char* name;
        std::function<void(RepeatingTimer&)> stop;
    };
    std::atomic<int> count = 0;
    // Published to the tick through an atomic, so that the handle is complete before a tick uses it.
    std::atomic<RepeatingTimer*> self = nullptr;
    const Case cases[] = {
        {"cancel from this thread", [](RepeatingTimer& t) { t.cancel(); }},
        {"destroy the handle", [](RepeatingTimer& t) { t = RepeatingTimer(); }},
        {"cancel from the queue", [&](RepeatingTimer& t) { queue->sync([&] { t.cancel(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        count = 0;
        RepeatingTimer timer = queue->every(2ms, [&] { ++count; });
        self = &timer;
        ASSERT_TRUE(waitUntil([&] { return count >= 2; }));
        c.stop(timer);
        EXPECT_FALSE(timer.isActive());
        // Let a tick already running finish; after that nothing more may come.
        drain(*queue);
        const int stopped = count;
        std::this_thread::sleep_for(20ms);
        drain(*queue);
        EXPECT_EQ(count, stopped);
    }

    // A tick may cancel its own timer.
    count = 0;
    RepeatingTimer timer = queue->every(2ms, [&] {
        if (++count == 3)
            self.load()->cancel();
    });
    self = &timer;
    ASSERT_TRUE(waitUntil([&] { return count >= 3; }));
    std::this_thread::sleep_for(20ms);
    drain(*queue);
    EXPECT_EQ(count, 3);
}

} // namespace
