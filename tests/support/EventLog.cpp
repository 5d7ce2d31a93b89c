/*
 * Records events from any thread under one mutex, keeping each event's text and the thread that
 * added it at the same index. Each add wakes waiters through a condition variable, and the waits
 * recheck their condition against the list under the lock.
 */
#include "EventLog.h"

namespace wick::test {

void EventLog::add(const QString& event)
{
    {
        std::lock_guard lock(m_mutex);
        m_events.append(event);
        m_threads.append(std::this_thread::get_id());
    }
    // Notifying after the lock is released lets woken waiters take the mutex at once.
    m_changed.notify_all();
}

QStringList EventLog::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

qsizetype EventLog::count(const QString& event) const
{
    std::lock_guard lock(m_mutex);
    return m_events.count(event);
}

std::thread::id EventLog::threadOf(const QString& event) const
{
    std::lock_guard lock(m_mutex);
    const qsizetype at = m_events.indexOf(event);
    // Only the first occurrence is looked up, and an event that was never added gives a
    // default-constructed id.
    return at < 0 ? std::thread::id() : m_threads.at(at);
}

bool EventLog::waitFor(const std::function<bool(const QStringList&)>& condition,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked under the lock before waiting and after each wake, so an event
    // added earlier also counts.
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_events); });
}

bool EventLog::waitForEvent(const QString& event, std::chrono::milliseconds timeout) const
{
    return waitFor([&](const QStringList& events) { return events.contains(event); }, timeout);
}

} // namespace wick::test
