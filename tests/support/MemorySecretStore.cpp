#include "MemorySecretStore.h"

namespace wick::test {

void MemorySecretStore::throwIfFailing() const
{
    if (m_failure)
        throw platform::SecretStoreError(*m_failure);
}

std::optional<QByteArray> MemorySecretStore::read(const QString& service, const QString& account)
{
    std::lock_guard lock(m_mutex);
    throwIfFailing();
    const auto found = m_items.constFind({service, account});
    if (found == m_items.constEnd())
        return std::nullopt;
    return *found;
}

bool MemorySecretStore::update(const QString& service, const QString& account, const QByteArray& secret)
{
    std::lock_guard lock(m_mutex);
    throwIfFailing();
    const auto found = m_items.find({service, account});
    if (found == m_items.end())
        return false;
    *found = secret;
    return true;
}

void MemorySecretStore::add(const QString& service, const QString& account, const QByteArray& secret)
{
    std::lock_guard lock(m_mutex);
    throwIfFailing();
    m_items.insert({service, account}, secret);
}

bool MemorySecretStore::remove(const QString& service, const QString& account)
{
    std::lock_guard lock(m_mutex);
    throwIfFailing();
    return m_items.remove({service, account}) > 0;
}

void MemorySecretStore::failWith(std::optional<QString> reason)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(reason);
}

qsizetype MemorySecretStore::size() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

} // namespace wick::test
