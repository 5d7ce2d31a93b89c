#pragma once

#include "Platform/Keyring/SecretStore.h"

#include <QHash>
#include <QPair>

#include <mutex>
#include <optional>

namespace wick::test {

// An in-memory keyring for tests, with the contract of SystemSecretStore. failWith() makes every
// later call throw SecretStoreError with that reason, to test how callers report a keyring that
// refuses; failWith(std::nullopt) ends that.
class MemorySecretStore final : public platform::SecretStore {
public:
    std::optional<QByteArray> read(const QString& service, const QString& account) override;
    bool update(const QString& service, const QString& account, const QByteArray& secret) override;
    void add(const QString& service, const QString& account, const QByteArray& secret) override;
    bool remove(const QString& service, const QString& account) override;

    void failWith(std::optional<QString> reason);
    qsizetype size() const;

private:
    void throwIfFailing() const;

    mutable std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    std::optional<QString> m_failure;
};

} // namespace wick::test
