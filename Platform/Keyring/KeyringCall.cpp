/*
 * finish or lose settles the call under the mutex and wakes wait, which also wakes on either
 * token's cancellation.
 */
#include "Platform/Keyring/KeyringCall.h"

#include <stop_token>

namespace wick::platform {

void KeyringCall::lose(const QString& reason)
{
    std::lock_guard lock(m_mutex);
    // The first settlement wins, and later calls to lose are ignored.
    if (m_done || m_lost)
        return;
    m_lost = reason;
    m_settled.notify_all();
}

void KeyringCall::finish(std::exception_ptr failure)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(failure);
    m_done = true;
    m_settled.notify_all();
}

void KeyringCall::wait(const CancellationToken& cancel, const CancellationToken& closing)
{
    const auto wake = [this] {
        // Notifying under the lock keeps the wake from slipping between wait's check of its
        // condition and its sleep.
        std::lock_guard lock(m_mutex);
        m_settled.notify_all();
    };
    // Registered without the lock: a token cancelled already runs its callback at once.
    const std::stop_callback onCancel(cancel.stopToken(), wake);
    const std::stop_callback onClosing(closing.stopToken(), wake);
    std::unique_lock lock(m_mutex);
    m_settled.wait(lock, [&] { return m_done || m_lost || cancel.isCancelled() || closing.isCancelled(); });
    if (m_done) {
        if (m_failure)
            std::rethrow_exception(m_failure);
        return;
    }
    // Set only when no finish arrived, so the work thread's left() checks turn true.
    m_left = true;
    if (m_lost)
        throw SecretStoreError(*m_lost);
    throw wick::Cancelled();
}

} // namespace wick::platform
