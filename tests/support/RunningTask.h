#pragma once

#include <qcorotask.h>

#include <exception>
#include <memory>

// A main-thread coroutine started by a test and watched to its end. QCoro's waitFor never returns
// when the task throws, so this keeps what the task threw and rethrows it from wait().
class RunningTask {
public:
    explicit RunningTask(QCoro::Task<void> task);
    ~RunningTask();
    RunningTask(RunningTask&&) = default;

    bool done() const;
    // Runs the event loop until the task ends (a test failure after MILLISECONDS) and rethrows
    // what it threw.
    void wait(int milliseconds = 30000);
    // The sentence of the operator error the task ended with; empty when it succeeded.
    QString failure(int milliseconds = 30000);
    // True when the task ended with wick::Cancelled.
    bool cancelled(int milliseconds = 30000);

private:
    struct State {
        bool done = false;
        std::exception_ptr failure;
    };
    static QCoro::Task<void> settle(QCoro::Task<void> task, std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QCoro::Task<void>> m_watcher;
};
