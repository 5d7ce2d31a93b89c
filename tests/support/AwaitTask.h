#pragma once

#include "support/RunningTask.h"

#include <qcorotask.h>

#include <memory>
#include <optional>

// Runs the main thread's event loop until a coroutine that gives a value ends, and returns the
// value or rethrows what the coroutine threw (a test failure after MILLISECONDS).
namespace wick::test {

template <typename T>
QCoro::Task<void> storeResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    *out = co_await std::move(task);
}

template <typename T>
T awaitTask(QCoro::Task<T> task, int milliseconds = 30000)
{
    auto out = std::make_shared<std::optional<T>>();
    RunningTask running(storeResult(std::move(task), out));
    running.wait(milliseconds);
    if (!*out)
        throw std::runtime_error("the task did not give a value");
    return std::move(**out);
}

// The sentence of the operator error an awaited coroutine ends with; empty when it succeeds.
template <typename T>
QString awaitFailure(QCoro::Task<T> task, int milliseconds = 30000)
{
    try {
        awaitTask(std::move(task), milliseconds);
    } catch (const OperatorError& error) {
        return error.description();
    }
    return {};
}

} // namespace wick::test
