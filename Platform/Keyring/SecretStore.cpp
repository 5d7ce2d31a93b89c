#include "Platform/Keyring/SecretStore.h"

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Platform/Threads/WorkPool.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace wick::platform {

namespace {

// One keyring call, shared by the thread that makes it and the caller that waits for it.
template <typename Result>
struct KeyringCall {
    using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;

    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
    std::optional<Value> value;
    std::exception_ptr failure;
    GCancellable* cancellable = g_cancellable_new();

    ~KeyringCall() { g_object_unref(cancellable); }

    // Wakes the caller; the keyring call learns of it through its cancellable.
    void abandon()
    {
        g_cancellable_cancel(cancellable);
        std::lock_guard lock(mutex);
        settled.notify_all();
    }
};

// Runs WORK (blocking libsecret calls, given the cancellable to pass on) on a thread of its own
// and waits until it is done, or until CANCEL is cancelled or the application closes: then the
// work is cancelled and left to end on its own, and this throws wick::Cancelled at once.
template <typename Work>
auto awaitKeyring(Work work, const CancellationToken& cancel) -> std::invoke_result_t<Work&, GCancellable*>
{
    using Result = std::invoke_result_t<Work&, GCancellable*>;
    const CancellationToken& closing = applicationClosing();
    if (cancel.isCancelled() || closing.isCancelled())
        throw wick::Cancelled();
    const auto call = std::make_shared<KeyringCall<Result>>();
    std::thread([call, work = std::move(work)]() mutable {
        std::optional<typename KeyringCall<Result>::Value> value;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<Result>) {
                work(call->cancellable);
                value = true;
            } else {
                value = work(call->cancellable);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(call->mutex);
        call->value = std::move(value);
        call->failure = failure;
        call->done = true;
        call->settled.notify_all();
    }).detach();

    const auto wake = [call] { call->abandon(); };
    const std::stop_callback onCancel(cancel.stopToken(), wake);
    const std::stop_callback onClosing(closing.stopToken(), wake);
    std::unique_lock lock(call->mutex);
    call->settled.wait(lock, [&] { return call->done || cancel.isCancelled() || closing.isCancelled(); });
    if (!call->done)
        throw wick::Cancelled();
    if (call->failure)
        std::rethrow_exception(call->failure);
    if constexpr (!std::is_void_v<Result>)
        return std::move(*call->value);
}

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
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        throw wick::Cancelled();
    throw SecretStoreError(error ? QString::fromUtf8(error->message) : QStringLiteral("unknown failure"));
}

// The items with this service and account, unlocked where the keyring can be unlocked (a desktop
// asks the user). An item that stays locked throws: it exists, and its secret cannot be read or
// removed, which is not the same as there being none.
Items unlockedItems(const QByteArray& service, const QByteArray& account, bool withSecrets, GCancellable* cancellable)
{
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service.constData(), "account", account.constData(), nullptr);
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (withSecrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    GError* error = nullptr;
    Items items(secret_service_search_sync(nullptr, schema(), attributes, SecretSearchFlags(flags), cancellable, &error));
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

namespace {

std::optional<QByteArray> readItem(const QByteArray& service, const QByteArray& account, GCancellable* cancellable)
{
    const Items items = unlockedItems(service, account, true, cancellable);
    if (!items)
        return std::nullopt;
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value)
        throw SecretStoreError(QStringLiteral("the secret could not be read"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, qsizetype(length));
}

void addItem(const QByteArray& service, const QByteArray& account, const QByteArray& label, const QByteArray& secret,
             GCancellable* cancellable)
{
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.constData(), gssize(secret.size()), "application/octet-stream"));
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                              value.get(), cancellable, &error, "service",
                                                              service.constData(), "account", account.constData(),
                                                              nullptr);
    if (error || !stored)
        fail(error);
}

bool removeItem(const QByteArray& service, const QByteArray& account, GCancellable* cancellable)
{
    // Clearing passes over locked items without a word, as if they were not there.
    if (!unlockedItems(service, account, false, cancellable))
        return false;
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), cancellable, &error, "service", service.constData(),
                                                        "account", account.constData(), nullptr);
    if (error)
        fail(error);
    return removed;
}

} // namespace

std::optional<QByteArray> SystemSecretStore::read(const QString& service, const QString& account,
                                                  const CancellationToken& cancel)
{
    return awaitKeyring([s = service.toUtf8(), a = account.toUtf8()](GCancellable* cancellable) {
        return readItem(s, a, cancellable);
    }, cancel);
}

bool SystemSecretStore::update(const QString& service, const QString& account, const QByteArray& secret,
                               const CancellationToken& cancel)
{
    std::optional<QByteArray> existing = read(service, account, cancel);
    if (!existing)
        return false;
    existing->fill('\0');
    add(service, account, secret, cancel);
    return true;
}

void SystemSecretStore::add(const QString& service, const QString& account, const QByteArray& secret,
                            const CancellationToken& cancel)
{
    const QByteArray label = QStringLiteral("%1 (%2)").arg(service, account).toUtf8();
    // The secret goes with the call's thread, which may outlive this call, and is wiped when that
    // is done with it.
    struct Wipe {
        void operator()(QByteArray* bytes) const
        {
            bytes->fill('\0');
            delete bytes;
        }
    };
    std::unique_ptr<QByteArray, Wipe> owned(new QByteArray(secret));
    owned->detach();
    awaitKeyring([s = service.toUtf8(), a = account.toUtf8(), label, owned = std::move(owned)](GCancellable* cancellable) {
        addItem(s, a, label, *owned, cancellable);
    }, cancel);
}

bool SystemSecretStore::remove(const QString& service, const QString& account, const CancellationToken& cancel)
{
    return awaitKeyring([s = service.toUtf8(), a = account.toUtf8()](GCancellable* cancellable) {
        return removeItem(s, a, cancellable);
    }, cancel);
}

} // namespace wick::platform
