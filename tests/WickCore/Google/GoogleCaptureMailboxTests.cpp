/*
 * Checks that the capture mailbox coalesces results submitted from other threads. A burst sent
 * before the main thread runs its loop costs one task through the supplied post function and
 * delivers only the newest result, on the main thread. A submit after draining posts again. A
 * second test keeps the posted drain past the mailbox's scope and shows that calling it still
 * delivers.
 */
#include "WickCore/Google/GoogleCaptureMailbox.h"

#include "Platform/Threads/MainThread.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wick;

namespace {

// Builds a result carrying the given text as its PNG bytes, with heartbeat set, no diagnostic and
// an empty size.
GoogleCaptureResult result(const char* png, const platform::Uuid& generation)
{
    return {QByteArray(png), generation, true, std::nullopt, QSize()};
}

TEST(GoogleCaptureMailbox, ABurstCostsOneMainThreadTaskAndDeliversOnlyTheNewest)
{
    const platform::Uuid generation = platform::Uuid::random();
    QList<QByteArray> delivered;
    std::atomic<int> posts = 0;
    auto mailbox = GoogleCaptureMailbox::create(
        [&](GoogleCaptureResult r) {
            EXPECT_TRUE(platform::MainThread::isMainThread());
            delivered.append(*r.png);
        },
        [&](std::function<void()> drain) {
            ++posts;
            platform::MainThread::post(std::move(drain));
        });

    // The main thread does not run its loop while the worker submits.
    std::thread worker([&] {
        for (const char* png : {"first", "second", "third"})
            mailbox->submit(result(png, generation));
    });
    worker.join();
    // Three submits before any event processing must have produced exactly one post, and nothing
    // is delivered until the main thread runs it.
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(delivered.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !delivered.isEmpty(); }));
    // The extra pass gives any second, wrongly scheduled drain a chance to run before the check
    // that only "third" arrived.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, QList<QByteArray>{"third"});

    // Once drained, the next result schedules a new task.
    std::thread later([&] { mailbox->submit(result("fourth", generation)); });
    later.join();
    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(delivered.last(), "fourth");
}

TEST(GoogleCaptureMailbox, APostedDrainKeepsTheMailboxAlive)
{
    bool delivered = false;
    std::function<void()> drain;
    {
        auto mailbox = GoogleCaptureMailbox::create([&](GoogleCaptureResult) { delivered = true; },
                                                    [&](std::function<void()> work) { drain = std::move(work); });
        mailbox->submit(result("frame", platform::Uuid::random()));
    }
    ASSERT_TRUE(drain);
    drain();
    EXPECT_TRUE(delivered);
}

} // namespace
