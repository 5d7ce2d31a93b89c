#pragma once

#include "Platform/Threads/CancellationToken.h"
#include "Platform/Threads/WorkPool.h"

#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>
#include <qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// Main-thread coroutines (QCoro) that await background work.
//
// Background work (imports, save and open, movie verification) runs on our work pool (never Qt's
// global pool, see WorkPool.h) and is awaited by a coroutine on the main thread with
// runOnThreadPool. The coroutine resumes on
// the main thread, from the event loop. Whatever the work throws (wick::FileSystemError,
// wick::WickError, wick::Cancelled, ...) is rethrown, unchanged, at the co_await.
//
// THE PATTERN. While a coroutine is suspended, anything may happen on the main thread: its owner
// may be deleted, the operator may have started something newer. So after EVERY co_await, before
// touching anything, re-check that the owner still exists and that the operation is still the
// current one, and end quietly if not:
//
//     QCoro::Task<> ImportModel::importDeck(QString path)
//     {
//         CoroutineGuard guard(this, m_importToken);          // m_importToken: CancellationToken
//         auto work = [path, token = m_importToken] {          // named first: see below
//             return readDeck(path, token);                    // may call token.throwIfCancelled()
//         };
//         auto deck = co_await runOnThreadPool(std::move(work));
//         if (!guard)                                          // owner gone or token cancelled
//             co_return;
//         m_decks.append(deck);                                // `this` is safe to use here
//     }
//
// Never touch `this` (or anything it owns) after a co_await before that check: the coroutine frame
// outlives the object. Where staleness is a UUID token rather than a CancellationToken, compare it
// after the guard: `if (!guard || m_token != token) co_return;`. A Cancelled thrown by the work
// reaches the co_await like any error; catch it where the operation ends and show nothing.
//
// Compiler fault (GCC 12): a lambda that captures by value, or any other aggregate temporary,
// written inside a co_await expression is destroyed wrongly (the destructor also runs on storage
// that was never constructed, so captured shared pointers are released twice). Always name such
// a lambda in a local variable first and pass it with std::move, as above.
namespace wick::platform {

// Remembers a coroutine's owner (weakly) and its token; true while both are still valid.
class CoroutineGuard {
public:
    explicit CoroutineGuard(QObject* owner, CancellationToken token = {})
        : m_owner(owner), m_token(std::move(token))
    {
    }

    bool isCurrent() const { return !m_owner.isNull() && !m_token.isCancelled(); }
    explicit operator bool() const { return isCurrent(); }

    const CancellationToken& token() const { return m_token; }

private:
    QPointer<QObject> m_owner;
    CancellationToken m_token;
};

namespace detail {

// What the work produced: its value, or what it threw. Carried through QFuture inside a
// shared_ptr, so that any exception type (not only QException) and move-only results survive.
template <typename Result>
struct Outcome {
    std::optional<Result> value;
    std::exception_ptr failure;

    Result take()
    {
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*value);
    }
};

template <>
struct Outcome<void> {
    std::exception_ptr failure;

    void take()
    {
        if (failure)
            std::rethrow_exception(failure);
    }
};

template <typename Function, typename Result = std::invoke_result_t<Function&>>
std::shared_ptr<Outcome<Result>> capture(Function& function)
{
    auto outcome = std::make_shared<Outcome<Result>>();
    try {
        if constexpr (std::is_void_v<Result>)
            function();
        else
            outcome->value.emplace(function());
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    return outcome;
}

} // namespace detail

// Runs `function` on workPool() and returns a task that a main-thread coroutine co_awaits for
// its result (or its exception). The work starts at once; awaiting only collects it. The function is moved to the pool, so it must own what it uses (capture by value).
template <typename Function>
auto runOnThreadPool(Function function) -> QCoro::Task<std::invoke_result_t<Function&>>
{
    using Result = std::invoke_result_t<Function&>;
    auto future = QtConcurrent::run(&workPool(), [function = std::move(function)]() mutable {
        return detail::capture(function);
    });
    std::shared_ptr<detail::Outcome<Result>> outcome = co_await future;
    co_return outcome->take();
}

} // namespace wick::platform
