#pragma once

#include "Platform/Keyring/SecretStore.h"

#include <QHash>
#include <QPair>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace wick::test {

// An in-memory keyring for tests, with the contract of SystemSecretStore. failWith() makes every
// later call throw SecretStoreError with that reason, to test how callers report a keyring that
// refuses; failWith(std::nullopt) ends that. hold(true) makes every later call wait, as for an
// unlock prompt nobody answers, until hold(false) or its cancellation.
class MemorySecretStore final : public platform::SecretStore {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account,
                                   const platform::CancellationToken& cancel = {}) override;
    bool update(const QString& service, const QString& account, const QByteArray& secret,
                const platform::CancellationToken& cancel = {}) override;
    void add(const QString& service, const QString& account, const QByteArray& secret,
             const platform::CancellationToken& cancel = {}) override;
    bool remove(const QString& service, const QString& account,
                const platform::CancellationToken& cancel = {}) override;

    void failWith(std::optional<QString> reason);
    void hold(bool held);
    // The calls waiting now.
    int waiting() const;
    qsizetype size() const;

private:
    // Waits while held, then throws what a refusing keyring throws. Called with the lock held.
    void enter(std::unique_lock<std::mutex>& lock, const platform::CancellationToken& cancel);

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    std::optional<QString> m_failure;
    bool m_held = false;
    int m_waiting = 0;
};

} // namespace wick::test
