#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A thread-safe record of what callbacks reported, in order, with the thread each ran on, for
// tests of services that call back from their own queues.
namespace wick::test {

class EventLog {
public:
    void add(const QString& event);
    QStringList events() const;
    qsizetype count(const QString& event) const;
    // The thread of the first event equal to `event` (a default id when there is none).
    std::thread::id threadOf(const QString& event) const;

    // Waits until the events satisfy `condition`; false after the timeout.
    bool waitFor(const std::function<bool(const QStringList&)>& condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForEvent(const QString& event, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_events;
    QList<std::thread::id> m_threads;
};

} // namespace wick::test
