#include "Platform/Threads/Coroutines.h"

#include "Platform/Threads/MainThread.h"
#include "Platform/Core/OperatorError.h"

#include <QThread>

#include <atomic>
#include <cerrno>
#include <memory>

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
        const int value = co_await runOnThreadPool(std::move(work));
        co_return value == 42 && workedOn != mainThread && QThread::currentThread() == mainThread;
    };
    EXPECT_TRUE(QCoro::waitFor(task()));

    // Move-only results and work without a result pass through as well.
    auto moved = []() -> QCoro::Task<int> {
        auto make = [] { return std::make_unique<int>(5); };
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
        auto work = []() -> int { throw FileSystemError("/x/deck.pptx", "read", EACCES); };
        try {
            co_await runOnThreadPool(std::move(work));
        } catch (const FileSystemError& e) {
            sentence = e.description();
        }
        co_return sentence;
    };
    EXPECT_EQ(QCoro::waitFor(failing()),
              QString::fromUtf8("The file “deck.pptx” couldn’t be read: Permission denied."));

    auto cancelled = []() -> QCoro::Task<bool> {
        CancellationToken token;
        token.cancel();
        bool caught = false;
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
        auto* owner = new QObject;
        QPointer<QObject> watch(owner);
        CancellationToken token;
        auto run = [&]() -> QCoro::Task<bool> {
            CoroutineGuard guard(owner, token);
            EXPECT_TRUE(guard);
            // While the work runs, the main thread deletes the owner or cancels the token.
            auto work = [&] {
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
            co_return bool(guard);
        };
        EXPECT_EQ(QCoro::waitFor(run()), c.stillCurrent);
        delete watch.data();
    }
}

TEST(Coroutines, TokenCopiesShareOneState)
{
    CancellationToken token;
    const CancellationToken copy = token;
    EXPECT_EQ(copy, token);
    EXPECT_FALSE(CancellationToken() == token);
    EXPECT_NO_THROW(copy.throwIfCancelled());
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_THROW(copy.throwIfCancelled(), Cancelled);
}

} // namespace
