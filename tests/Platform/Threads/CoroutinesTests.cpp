/*
 * Tests runOnThreadPool by driving small coroutines to completion with QCoro::waitFor, which
 * blocks the main thread until each task ends. Work runs on a pool thread and the awaiting
 * coroutine resumes on the main thread, with results, move-only values and exceptions passed back
 * unchanged. CoroutineGuard is checked across an await during which the main thread deletes the
 * owner or cancels the token. HeldWork keeps as many tasks blocked as Qt's global pool has
 * threads, so a test can see whether QImage painting on the main thread still finishes while that
 * work is held.
 */
#include "Platform/Threads/Coroutines.h"

#include "Platform/Threads/MainThread.h"
#include "Platform/Core/OperatorError.h"

#include <QImage>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace wick;
using namespace wick::platform;

namespace {

TEST(Coroutines, BackgroundWorkIsAwaitedBackOnTheMainThread)
{
    QThread* const mainThread = QThread::currentThread();
    auto task = [mainThread]() -> QCoro::Task<bool> {
        QThread* workedOn = nullptr;
        auto work = [&workedOn] {
            workedOn = QThread::currentThread();
            return 42;
        };
        // The work writes workedOn on a pool thread; it is read only after the await has resumed,
        // back on mainThread.
        const int value = co_await runOnThreadPool(std::move(work));
        co_return value == 42 && workedOn != mainThread && QThread::currentThread() == mainThread;
    };
    EXPECT_TRUE(QCoro::waitFor(task()));

    // Move-only results and work without a result pass through as well.
    auto moved = []() -> QCoro::Task<int> {
        auto make = [] { return std::make_unique<int>(5); };
        // The awaited type follows the lambda's result, here a std::unique_ptr moved out of the
        // work.
        auto owned = co_await runOnThreadPool(std::move(make));
        auto nothing = [] {};
        co_await runOnThreadPool(std::move(nothing));
        co_return *owned;
    };
    EXPECT_EQ(QCoro::waitFor(moved()), 5);
}

TEST(Coroutines, ErrorsOfTheWorkReachTheAwaiterUnchanged)
{
    auto failing = []() -> QCoro::Task<QString> {
        QString sentence;
        // The work declares an int result but throws, so the awaiter must catch the exception by
        // its own type rather than receive a value.
        auto work = []() -> int { throw FileSystemError("/x/deck.pptx", "read", EACCES); };
        try {
            co_await runOnThreadPool(std::move(work));
        } catch (const FileSystemError& e) {
            sentence = e.description();
        }
        co_return sentence;
    };
    // The expected text is built from the path's file name only, the verb and the system message
    // for EACCES.
    EXPECT_EQ(QCoro::waitFor(failing()),
              QString::fromUtf8("The file “deck.pptx” couldn’t be read: Permission denied."));

    auto cancelled = []() -> QCoro::Task<bool> {
        CancellationToken token;
        token.cancel();
        bool caught = false;
        // The copy captured by the work shares the already cancelled state, so throwIfCancelled
        // throws Cancelled on the pool thread.
        auto work = [token] { token.throwIfCancelled(); };
        try {
            co_await runOnThreadPool(std::move(work));
        } catch (const Cancelled&) {
            caught = true;
        }
        co_return caught;
    };
    EXPECT_TRUE(QCoro::waitFor(cancelled()));
}

TEST(Coroutines, TheGuardTellsWhenOwnerOrTokenWentAwayDuringTheAwait)
{
    enum class Event { None, DeleteOwner, CancelToken };
    struct Case {
        const char* name;
        Event during;
        bool stillCurrent;
    };
    const Case cases[] = {
        {"nothing happened", Event::None, true},
        {"owner deleted", Event::DeleteOwner, false},
        {"token cancelled", Event::CancelToken, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // watch turns null when owner is deleted, so the delete at the end of each case only frees
        // an owner that still exists.
        auto* owner = new QObject;
        QPointer<QObject> watch(owner);
        CancellationToken token;
        auto run = [&]() -> QCoro::Task<bool> {
            CoroutineGuard guard(owner, token);
            EXPECT_TRUE(guard);
            // While the work runs, the main thread deletes the owner or cancels the token.
            auto work = [&] {
                // With Event::None nothing is posted to wait for; otherwise the work spins until
                // the main thread has run the posted handler, which needs the main thread to
                // process posted work while waitFor waits.
                std::atomic<bool> done = c.during == Event::None;
                MainThread::post([&] {
                    if (c.during == Event::DeleteOwner)
                        delete owner;
                    else if (c.during == Event::CancelToken)
                        token.cancel();
                    done = true;
                });
                while (!done)
                    QThread::usleep(200);
            };
            co_await runOnThreadPool(std::move(work));
            // The guard converts to false once its owner is gone or its token cancelled, and stays
            // true if neither happened.
            co_return bool(guard);
        };
        EXPECT_EQ(QCoro::waitFor(run()), c.stillCurrent);
        delete watch.data();
    }
}

// As many pieces of background work as Qt's own pool has threads, each held until the test lets
// them go, or a helper does after 30 s so that a failing test still ends.
class HeldWork {
public:
    // Each task counts itself as started, wakes allStarted, then blocks until open is set; the
    // shared State copy keeps it alive for every task.
    explicit HeldWork(int count)
    {
        for (int n = 0; n < count; ++n) {
            auto work = [state = m_state] {
                std::unique_lock lock(state->mutex);
                ++state->started;
                state->changed.notify_all();
                state->changed.wait(lock, [&] { return state->open; });
            };
            m_tasks.push_back(runOnThreadPool(std::move(work)));
        }
    }

    // Opens the gate first, so the waits end even if a test failed before calling release.
    ~HeldWork()
    {
        release();
        for (QCoro::Task<>& task : m_tasks)
            QCoro::waitFor(task);
    }

    // Waits up to 60 s until every task is blocked at once, then starts the opener a single time;
    // the opener sets open after letGo or after 30 s.
    bool allStarted()
    {
        std::unique_lock lock(m_state->mutex);
        const bool started = m_state->changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return m_state->started == int(m_tasks.size());
        });
        if (started && !m_opener.joinable())
            m_opener = std::thread([state = m_state] {
                std::unique_lock held(state->mutex);
                state->changed.wait_for(held, std::chrono::seconds(30), [&] { return state->letGo; });
                // Told before the work goes on, so nothing can end while this still says held.
                state->released = true;
                state->open = true;
                state->changed.notify_all();
            });
        return started;
    }

    // Turns false only once the opener has set open, which happens on release or after its 30 s
    // timeout.
    bool stillHeld() const { return !m_state->released; }

    // Flags are set under the mutex so no waiter misses them; a second call, as from the
    // destructor, finds the opener already joined.
    void release()
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->letGo = true;
            m_state->open = true;
        }
        m_state->changed.notify_all();
        if (m_opener.joinable())
            m_opener.join();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool letGo = false;
        bool open = false;
        // Atomic because stillHeld reads it without taking the mutex.
        std::atomic<bool> released = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::vector<QCoro::Task<>> m_tasks;
    std::thread m_opener;
};

TEST(Coroutines, BackgroundWorkLeavesQtsPoolToItsPainting)
{
    // Large enough that Qt splits the work into pieces on its global pool and waits for them.
    QImage picture(4000, 3000, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgba(x % 256, y % 256, (x + y) % 256, 255);
    }
    struct Case {
        const char* name;
        std::function<QImage(const QImage&)> paint;
        QSize size;
    };
    const Case cases[] = {
        {"smooth scale",
         [](const QImage& image) {
             return image.scaled(1000, 750, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
         },
         {1000, 750}},
        {"format conversion", [](const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); },
         {4000, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldWork held(QThreadPool::globalInstance()->maxThreadCount());
        ASSERT_TRUE(held.allStarted());
        const QImage painted = c.paint(picture);
        // Read before release: false means painting only ended after the opener's 30 s timeout set
        // released and let the held work go.
        const bool whileHeld = held.stillHeld();
        held.release();
        EXPECT_TRUE(whileHeld) << "the main thread waited for background work to finish";
        EXPECT_EQ(painted.size(), c.size);
    }
}

TEST(Coroutines, TokenCopiesShareOneState)
{
    CancellationToken token;
    const CancellationToken copy = token;
    EXPECT_EQ(copy, token);
    // A default-constructed token has a state of its own, so it equals no other token.
    EXPECT_FALSE(CancellationToken() == token);
    EXPECT_NO_THROW(copy.throwIfCancelled());
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_THROW(copy.throwIfCancelled(), Cancelled);
}

} // namespace
