/*
 * Builds serial queues as asio strands on the shared io_context, along with the delayed and
 * repeating timers that run on them. Each timer handle shares a State with its strand-side
 * handlers. A mutex guards that State's flags and function, while the asio timer and due time are
 * touched only from strand handlers. Cancelling sets the flag under the lock, which is what stops
 * the work, and then posts a timer cancel to the strand only to end the wait early. sync blocks
 * the caller on a condition variable until its posted work has run.
 */
#include "Platform/Threads/SerialQueue.h"

#include "Platform/Threads/AsioContext.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace wick::platform {

struct SerialQueue::Impl {
    QString name;
    Strand strand;
};

struct DelayedWork::State {
    // Both the timer and its handlers use the queue's strand, so every completion runs serialised
    // with the queue's other work.
    explicit State(Strand s) : strand(s), timer(s) {}

    std::mutex mutex;
    bool started = false;
    bool cancelled = false;
    std::function<void()> work;
    Strand strand;
    asio::steady_timer timer; // touched only on the strand
};

struct RepeatingTimer::State {
    explicit State(Strand s) : strand(s), timer(s) {}

    std::mutex mutex;
    bool cancelled = false;
    // Held through a shared_ptr so that a running tick keeps its own copy alive while cancel moves
    // the shared pointer out of the state.
    std::shared_ptr<std::function<void()>> tick;
    Strand strand;
    SerialQueue::Duration interval {};
    std::chrono::steady_clock::time_point due; // touched only on the strand
    asio::steady_timer timer;                   // touched only on the strand
};

Strand SerialQueueAccess::strand(const SerialQueue& queue)
{
    return queue.m_impl->strand;
}

std::shared_ptr<SerialQueue> SerialQueue::create(QString name)
{
    // The constructor is private, so make_shared cannot reach it.
    return std::shared_ptr<SerialQueue>(new SerialQueue(std::move(name)));
}

SerialQueue::SerialQueue(QString name)
    : m_impl(new Impl {std::move(name), asio::make_strand(sharedIoContext())})
{
}

SerialQueue::~SerialQueue() = default;

const QString& SerialQueue::name() const
{
    return m_impl->name;
}

void SerialQueue::async(std::function<void()> work)
{
    asio::post(m_impl->strand, std::move(work));
}

void SerialQueue::sync(const std::function<void()>& work)
{
    // Inline when already on the strand: posting and then waiting from inside the strand would
    // wait for a handler that can only run after this one returns.
    if (isCurrent()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    // Capturing by reference is sound only because this call does not return until the handler has
    // set done.
    asio::post(m_impl->strand, [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // The flag is set and notified under the mutex, so the waiter cannot check done and then
        // miss the notify.
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    // The predicate absorbs spurious wakeups.
    finished.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
}

bool SerialQueue::isCurrent() const
{
    return m_impl->strand.running_in_this_thread();
}

DelayedWork SerialQueue::after(Duration delay, std::function<void()> work)
{
    auto state = std::make_shared<DelayedWork::State>(m_impl->strand);
    state->work = std::move(work);
    const auto due = std::chrono::steady_clock::now() + delay;
    // The timer is armed on the strand, like every later touch of it (asio timers are not
    // thread-safe), so that a cancel posted from another thread cannot race the arming.
    asio::post(m_impl->strand, [state, due] {
        state->timer.expires_at(due);
        // The error code is ignored: a cancelled wait still calls the handler, and the flags
        // decide whether the work runs.
        state->timer.async_wait(asio::bind_executor(state->strand, [state](const std::error_code&) {
            std::function<void()> work;
            {
                std::lock_guard lock(state->mutex);
                // started guards against a second run if the handler is ever called twice.
                if (state->cancelled || state->started)
                    return;
                state->started = true;
                work = std::move(state->work);
            }
            // Called outside the lock, so the work may call cancel on its own handle, which then
            // returns false because started is set.
            work();
        }));
    });
    return DelayedWork(std::move(state));
}

bool DelayedWork::cancel() const
{
    if (!m_state)
        return false;
    std::function<void()> released;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->started || m_state->cancelled)
            return false;
        m_state->cancelled = true;
        // The moved-out function is destroyed when released leaves scope, after the lock is
        // dropped, so captured objects are never destroyed under the mutex.
        released = std::move(m_state->work);
    }
    // Only to free the timer early; the flag above is what keeps the work from running.
    asio::post(m_state->strand, [state = m_state] { state->timer.cancel(); });
    return true;
}

bool DelayedWork::isPending() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return !m_state->started && !m_state->cancelled;
}

namespace {

void armRepeating(const std::shared_ptr<RepeatingTimer::State>& state)
{
    state->timer.expires_at(state->due);
    // Each arming creates a new handler holding the state, which keeps the state alive for as long
    // as the timer runs.
    state->timer.async_wait(asio::bind_executor(state->strand, [state](const std::error_code&) {
        std::shared_ptr<std::function<void()>> tick;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled)
                return;
            tick = state->tick;
        }
        (*tick)();

        // The next due time follows from the previous one, never from now, so handler time and
        // wake-up latency do not accumulate. Ticks already missed entirely are skipped.
        const auto now = std::chrono::steady_clock::now();
        state->due += state->interval;
        // Example with a 100 ms interval, due at 1000 and now at 1350: due becomes 1100, which is
        // still not later than now, so (250 / 100 + 1) × 100 = 300 is added and the next tick is
        // due at 1400.
        if (state->due <= now)
            state->due += ((now - state->due) / state->interval + 1) * state->interval;
        {
            std::lock_guard lock(state->mutex);
            // A cancel made during the tick is noticed here and stops the re-arming.
            if (state->cancelled)
                return;
        }
        armRepeating(state);
    }));
}

} // namespace

RepeatingTimer SerialQueue::every(Duration interval, std::function<void()> tick)
{
    auto state = std::make_shared<RepeatingTimer::State>(m_impl->strand);
    state->tick = std::make_shared<std::function<void()>>(std::move(tick));
    // A floor of one tick keeps the division at 424 away from zero and prevents a busy loop.
    state->interval = std::max(interval, Duration(1));
    const auto first = std::chrono::steady_clock::now() + state->interval;
    asio::post(m_impl->strand, [state, first] {
        state->due = first;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled)
                return;
        }
        armRepeating(state);
    });
    return RepeatingTimer(std::move(state));
}

RepeatingTimer& RepeatingTimer::operator=(RepeatingTimer&& other) noexcept
{
    if (this != &other) {
        // The timer this handle held is cancelled before it takes over the other one.
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

RepeatingTimer::~RepeatingTimer()
{
    cancel();
}

void RepeatingTimer::cancel()
{
    if (!m_state)
        return;
    std::shared_ptr<std::function<void()>> released;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        released = std::move(m_state->tick);
    }
    asio::post(m_state->strand, [state = m_state] { state->timer.cancel(); });
}

bool RepeatingTimer::isActive() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return !m_state->cancelled;
}

} // namespace wick::platform
