/*
 * Tests MainThread::post: work posted from any thread runs on the main thread in posting order and
 * is queued even when posted from the main thread. Work posted for a QPointer target is dropped
 * when the target is already gone at posting or is deleted before the work runs.
 */
#include "Platform/Threads/MainThread.h"

#include "support/WaitUntil.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace wick::platform;
using wick::test::waitUntil;

namespace {

TEST(MainThread, WorkFromAnyThreadRunsOnTheMainThreadInOrder)
{
    EXPECT_TRUE(MainThread::isMainThread());
    std::vector<int> order;
    std::atomic<bool> offMain = false;
    std::atomic<bool> backgroundSaysMain = true;
    std::thread worker([&] {
        backgroundSaysMain = MainThread::isMainThread();
        for (int i = 0; i < 100; ++i) {
            MainThread::post([&, i] {
                if (!MainThread::isMainThread())
                    offMain = true;
                order.push_back(i);
            });
        }
    });
    // Joining first means all 100 items are posted; order is touched only by posted work on the
    // main thread, so it needs no lock.
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 100; }));
    EXPECT_FALSE(backgroundSaysMain);
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(MainThread, PostingFromTheMainThreadNeverRunsInline)
{
    bool ran = false;
    MainThread::post([&] { ran = true; });
    // Posting from the main thread queues the work, so nothing has run yet.
    EXPECT_FALSE(ran);
    ASSERT_TRUE(waitUntil([&] { return ran; }));
}

TEST(MainThread, WorkForADeletedTargetIsDropped)
{
    struct Case {
        const char* name;
        bool deleteBeforePosting;
        bool postFromBackground;
    };
    const Case cases[] = {
        {"deleted while the work waits", false, false},
        {"deleted while the work waits, posted from another thread", false, true},
        {"already deleted when posted", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* target = new QObject;
        // watch is taken before any delete, so in the third case it is already null when posted.
        QPointer<QObject> watch(target);
        bool ranForGone = false;
        bool ranForLive = false;
        QObject live;
        if (c.deleteBeforePosting)
            delete target;
        auto postAll = [&] {
            MainThread::post(watch, [&] { ranForGone = true; });
            MainThread::post(QPointer<QObject>(&live), [&] { ranForLive = true; });
        };
        if (c.postFromBackground)
            std::thread(postAll).join();
        else
            postAll();
        if (!c.deleteBeforePosting)
            delete target;
        // Both items are posted from the same thread, so once the live one has run, the one for
        // the deleted target was already reached and dropped.
        ASSERT_TRUE(waitUntil([&] { return ranForLive; }));
        EXPECT_FALSE(ranForGone);
    }
}

} // namespace
