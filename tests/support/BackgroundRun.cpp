/*
 * Runs WORK on a separate std::thread while the calling thread keeps spinning waitUntil, so Qt
 * timers on the calling thread still fire. A 10 ms QTimer on that thread records the widest gap
 * between its ticks, and that gap becomes the stall figure. Whatever the work throws is stored in
 * the result, so that rethrow can raise it on the caller's thread.
 */
#include "support/BackgroundRun.h"

#include "support/WaitUntil.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

void BackgroundRun::rethrow() const
{
    if (thrown)
        std::rethrow_exception(thrown);
}

BackgroundRun runInBackground(const std::function<void()>& work, const std::function<void()>& meanwhile,
                              std::chrono::milliseconds timeout)
{
    BackgroundRun run;
    std::atomic<bool> finished = false;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // longest keeps the widest gap seen between ticks; with ticks at 0, 10 and 85 ms it
        // becomes 75.
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    tick.start();
    std::thread thread([&] {
        try {
            work();
        } catch (...) {
            run.thrown = std::current_exception();
        }
        finished = true;
    });
    // Starting 1000 ms back makes the first check call MEANWHILE at once, because elapsed minus
    // -1000 is already over 50.
    qint64 lastLook = -1000;
    const bool ended = wick::test::waitUntil(
        [&] {
            if (meanwhile && !finished && clock.elapsed() - lastLook >= 50) {
                lastLook = clock.elapsed();
                meanwhile();
            }
            return finished.load();
        },
        timeout);
    EXPECT_TRUE(ended) << "the background work outlived its " << timeout.count() << " ms";
    // The thread captures these locals by reference, so it is joined even after the wait timed
    // out.
    thread.join();
    run.took = std::chrono::milliseconds(clock.elapsed());
    // The gap since the last tick counts as well, so a stall that lasts to the very end still
    // shows.
    run.longestStall = std::chrono::milliseconds(std::max(longest, clock.elapsed() - lastTick));
    return run;
}
