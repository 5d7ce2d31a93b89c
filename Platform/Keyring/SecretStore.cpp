#include "Platform/Keyring/SecretStore.h"

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

namespace wick::platform {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema definition = {
        SystemSecretStore::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &definition;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

struct ItemsDeleter {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsDeleter>;

[[noreturn]] void fail(GError* raw)
{
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    throw SecretStoreError(error ? QString::fromUtf8(error->message) : QStringLiteral("unknown failure"));
}

// The items with this service and account, unlocked where the keyring can be unlocked (a desktop
// asks the user). An item that stays locked throws: it exists, and its secret cannot be read or
// removed, which is not the same as there being none.
Items unlockedItems(const QByteArray& service, const QByteArray& account, bool withSecrets)
{
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service.constData(), "account", account.constData(), nullptr);
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (withSecrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    GError* error = nullptr;
    Items items(secret_service_search_sync(nullptr, schema(), attributes, SecretSearchFlags(flags), nullptr, &error));
    g_hash_table_unref(attributes);
    if (error)
        fail(error);
    for (GList* item = items.get(); item; item = item->next) {
        if (secret_item_get_locked(SECRET_ITEM(item->data)))
            throw SecretStoreError(QStringLiteral("the keyring is locked"));
    }
    return items;
}

} // namespace

SecretStoreError::SecretStoreError(const QString& reason)
    : OperatorError(QStringLiteral("The keyring couldn\u2019t be used: %1.").arg(reason))
{
}

std::optional<QByteArray> SystemSecretStore::read(const QString& service, const QString& account)
{
    const Items items = unlockedItems(service.toUtf8(), account.toUtf8(), true);
    if (!items)
        return std::nullopt;
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value)
        throw SecretStoreError(QStringLiteral("the secret could not be read"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, qsizetype(length));
}

bool SystemSecretStore::update(const QString& service, const QString& account, const QByteArray& secret)
{
    std::optional<QByteArray> existing = read(service, account);
    if (!existing)
        return false;
    existing->fill('\0');
    add(service, account, secret);
    return true;
}

void SystemSecretStore::add(const QString& service, const QString& account, const QByteArray& secret)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    const QByteArray label = QStringLiteral("%1 (%2)").arg(service, account).toUtf8();
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.constData(), gssize(secret.size()), "application/octet-stream"));
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                              value.get(), nullptr, &error, "service", s.constData(),
                                                              "account", a.constData(), nullptr);
    if (error || !stored)
        fail(error);
}

bool SystemSecretStore::remove(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    // Clearing passes over locked items without a word, as if they were not there.
    if (!unlockedItems(s, a, false))
        return false;
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(), "account", a.constData(), nullptr);
    if (error)
        fail(error);
    return removed;
}

} // namespace wick::platform
