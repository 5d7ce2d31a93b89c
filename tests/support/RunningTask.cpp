/*
 * Wraps a test's coroutine in settle, which records its end and any exception in a State shared
 * with RunningTask. wait runs the event loop until that flag is set, then rethrows. failure and
 * cancelled sort the rethrown exception.
 */
#include "support/RunningTask.h"

#include "Platform/Core/OperatorError.h"
#include "support/MovieFixture.h"

#include <gtest/gtest.h>

QCoro::Task<void> RunningTask::settle(QCoro::Task<void> task, std::shared_ptr<State> state)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Every exception is stored rather than escaping the coroutine, so wait can rethrow it
        // later on the test's own stack.
        state->failure = std::current_exception();
    }
    state->done = true;
}

RunningTask::RunningTask(QCoro::Task<void> task)
    : m_state(std::make_shared<State>()), m_watcher(std::make_unique<QCoro::Task<void>>(settle(std::move(task), m_state)))
{
}

RunningTask::~RunningTask()
{
    // A task still suspended must not be destroyed under its own feet: leave it to finish alone.
    if (m_watcher && !m_state->done)
        (void)m_watcher.release();
}

bool RunningTask::done() const
{
    return m_state->done;
}

void RunningTask::wait(int milliseconds)
{
    const bool ended = MovieFixture::spinUntil([this] { return m_state->done; }, milliseconds);
    if (!ended) {
        // This is a non-fatal failure. The method then returns without rethrowing, because nothing
        // was thrown yet.
        ADD_FAILURE() << "the task did not end within " << milliseconds << " ms";
        return;
    }
    if (m_state->failure)
        std::rethrow_exception(m_state->failure);
}

QString RunningTask::failure(int milliseconds)
{
    try {
        wait(milliseconds);
    } catch (const wick::OperatorError& error) {
        return error.description();
    }
    return {};
}

bool RunningTask::cancelled(int milliseconds)
{
    try {
        wait(milliseconds);
    } catch (const wick::Cancelled&) {
        return true;
    } catch (...) {
        // Any other exception, like a task that succeeded, counts as not cancelled.
        return false;
    }
    return false;
}
