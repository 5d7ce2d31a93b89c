#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace wick::platform {

// Work scheduled to run once on a SerialQueue after a delay. Copies share the same work.
// Dropping every handle does not cancel it: delayed work is fire-and-forget unless cancelled.
class DelayedWork {
public:
    DelayedWork() = default;

    // Guarantees that the work never runs when called before it has started, from any thread.
    // Returns true when this call is what kept it from running; false when it had already started
    // (or finished), had been cancelled before, or the handle is empty. The work's function (and
    // what it captured) is released at once.
    bool cancel() const;

    // True until the work has started or been cancelled.
    bool isPending() const;

    struct State;

private:
    friend class SerialQueue;
    explicit DelayedWork(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// A drift-free repeating timer on a SerialQueue: tick n is due at start + n × interval, whatever
// the handlers' own durations. A tick that is late by a whole interval or more (a busy queue, a
// suspended machine) is coalesced: the missed ticks are skipped, not run in a burst, and the
// cadence keeps its phase. Move-only; destroying or reassigning the handle cancels the timer.
class RepeatingTimer {
public:
    RepeatingTimer() = default;
    RepeatingTimer(RepeatingTimer&& other) noexcept = default;
    RepeatingTimer& operator=(RepeatingTimer&& other) noexcept;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    ~RepeatingTimer();

    // No tick starts after this returns (a tick already running on another thread may finish).
    // Callable from any thread, from the tick itself included, and repeatedly.
    void cancel();
    bool isActive() const;

    struct State;

private:
    friend class SerialQueue;
    explicit RepeatingTimer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// A named serial queue: a strand on the one shared io_context, which a small thread pool runs.
// Work on one queue runs one item at a time, in the order it was submitted, on whichever pool
// thread is free; work on different queues runs in parallel. Services own one queue each and run
// every network callback and timer of theirs on it.
//
// Work given to a queue still runs when the queue object itself is destroyed first; a service's
// handlers therefore hold the service weakly (std::weak_ptr) and do nothing once it is gone.
// Queued work must not throw: an escaping exception is dropped by the pool (a repeating timer
// whose tick throws stops).
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
public:
    using Duration = std::chrono::steady_clock::duration;

    static std::shared_ptr<SerialQueue> create(QString name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& name() const;

    // Runs `work` later on this queue. Never inline, even when called from the queue.
    void async(std::function<void()> work);

    // Runs `work` on this queue and waits for it; inline when already on the queue. An exception
    // thrown by `work` reaches the caller. For callers outside every queue (the main thread, a
    // test): a handler of another queue that waits here holds a pool thread meanwhile.
    void sync(const std::function<void()>& work);

    // Runs `work` once on this queue when `delay` has passed.
    DelayedWork after(Duration delay, std::function<void()> work);
    template <typename Rep, typename Period>
    DelayedWork after(std::chrono::duration<Rep, Period> delay, std::function<void()> work)
    {
        return after(std::chrono::ceil<Duration>(delay), std::move(work));
    }

    // Calls `tick` on this queue every `interval` (the first time one interval from now) until
    // the returned timer is cancelled or destroyed. `interval` must be positive.
    RepeatingTimer every(Duration interval, std::function<void()> tick);
    template <typename Rep, typename Period>
    RepeatingTimer every(std::chrono::duration<Rep, Period> interval, std::function<void()> tick)
    {
        return every(std::chrono::ceil<Duration>(interval), std::move(tick));
    }

    // True while the calling code runs as work of this queue.
    bool isCurrent() const;

    struct Impl;

private:
    friend struct SerialQueueAccess;
    explicit SerialQueue(QString name);
    std::unique_ptr<Impl> m_impl;
};

} // namespace wick::platform
