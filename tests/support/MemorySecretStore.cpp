/*
 * Keeps secrets in a hash keyed by (service, account) under one mutex. Every store call first goes
 * through enter, which blocks on a condition variable while hold(true) is in force and then
 * applies any failure set by failWith. After that, the call does its hash work under the same
 * lock. hold(false) and cancellation of the call's token wake the waiters.
 */
#include "MemorySecretStore.h"

#include "Platform/Core/OperatorError.h"

#include <stop_token>

namespace wick::test {

void MemorySecretStore::enter(std::unique_lock<std::mutex>& lock, const platform::CancellationToken& cancel)
{
    // Registered without the lock: a token cancelled already runs the callback at once.
    lock.unlock();
    // The callback takes the mutex before notifying, so a wake cannot fall between a waiter's
    // predicate check and its wait.
    const std::stop_callback wake(cancel.stopToken(), [this] {
        std::lock_guard woken(m_mutex);
        m_released.notify_all();
    });
    lock.lock();
    ++m_waiting;
    // m_waiting counts calls blocked here, which waiting() reports to tests.
    m_released.wait(lock, [&] { return !m_held || cancel.isCancelled(); });
    --m_waiting;
    // A store that is still held means only cancellation ended the wait; if the hold was released,
    // the call goes on even when its token is also cancelled.
    if (m_held)
        throw Cancelled();
    // The failure is checked after the wait, so a failWith made while a call is held applies to
    // that call.
    if (m_failure)
        throw platform::SecretStoreError(*m_failure);
}

std::optional<QByteArray> MemorySecretStore::read(const QString& service, const QString& account,
                                                  const platform::CancellationToken& cancel)
{
    std::unique_lock lock(m_mutex);
    enter(lock, cancel);
    const auto found = m_items.constFind({service, account});
    if (found == m_items.constEnd())
        return std::nullopt;
    return *found;
}

bool MemorySecretStore::update(const QString& service, const QString& account, const QByteArray& secret,
                               const platform::CancellationToken& cancel)
{
    std::unique_lock lock(m_mutex);
    enter(lock, cancel);
    const auto found = m_items.find({service, account});
    if (found == m_items.end())
        return false;
    *found = secret;
    return true;
}

void MemorySecretStore::add(const QString& service, const QString& account, const QByteArray& secret,
                            const platform::CancellationToken& cancel)
{
    std::unique_lock lock(m_mutex);
    enter(lock, cancel);
    // QHash::insert replaces any secret already stored under the same service and account.
    m_items.insert({service, account}, secret);
}

bool MemorySecretStore::remove(const QString& service, const QString& account,
                               const platform::CancellationToken& cancel)
{
    std::unique_lock lock(m_mutex);
    enter(lock, cancel);
    // True only when an item was actually there.
    return m_items.remove({service, account}) > 0;
}

void MemorySecretStore::failWith(std::optional<QString> reason)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(reason);
}

void MemorySecretStore::hold(bool held)
{
    std::lock_guard lock(m_mutex);
    m_held = held;
    // Both hold(true) and hold(false) wake waiters; each one rechecks m_held and its token.
    m_released.notify_all();
}

int MemorySecretStore::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

qsizetype MemorySecretStore::size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

} // namespace wick::test
