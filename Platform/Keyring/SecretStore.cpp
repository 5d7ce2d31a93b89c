#include "Platform/Keyring/SecretStore.h"

// GLib names a struct member "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Platform/Keyring/KeyringCall.h"
#include "Platform/Threads/WorkPool.h"

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace wick::platform {

namespace {

// The Secret Service's name on the session bus.
const char* const kServiceName = "org.freedesktop.secrets";

// Watches who owns the Secret Service's bus name, for the life of the process, and ends the wait
// of every call under way once its owner is gone: a keyring that ended while its unlock prompt
// was open never answers the call, and the library waits for that answer without end.
class ServiceWatch {
public:
    // The one watch, made on first use; nothing when the session bus cannot be reached (the
    // calls then fail on their own).
    static ServiceWatch* shared()
    {
        // Never destroyed: its thread runs until the process ends.
        static ServiceWatch* const watch = [] {
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (!bus) {
                g_clear_error(&error);
                return static_cast<ServiceWatch*>(nullptr);
            }
            return new ServiceWatch(bus);
        }();
        return watch;
    }

    // CALL's wait ends with the keyring's failure if the owner goes while the call is enrolled.
    void enrol(const std::shared_ptr<KeyringCall>& call)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_calls, [](const std::weak_ptr<KeyringCall>& enrolled) { return enrolled.expired(); });
        m_calls.push_back(call);
    }

private:
    explicit ServiceWatch(GDBusConnection* bus) : m_context(g_main_context_new())
    {
        // Signals go to the main context that was the thread default where they were subscribed.
        g_main_context_push_thread_default(m_context);
        g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                           "/org/freedesktop/DBus", kServiceName, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &ServiceWatch::ownerChanged, this, nullptr);
        g_main_context_pop_thread_default(m_context);
        std::thread([context = m_context] {
            GMainLoop* loop = g_main_loop_new(context, FALSE);
            g_main_loop_run(loop);
        }).detach();
    }

    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self)
    {
        const gchar* name = nullptr;
        const gchar* before = nullptr;
        const gchar* after = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
        // A keyring started on demand takes a free name; only an owner that goes ends calls.
        if (before && *before)
            static_cast<ServiceWatch*>(self)->ownerGone();
    }

    void ownerGone()
    {
        std::vector<std::weak_ptr<KeyringCall>> calls;
        {
            std::lock_guard lock(m_mutex);
            calls.swap(m_calls);
        }
        for (const std::weak_ptr<KeyringCall>& enrolled : calls) {
            if (const std::shared_ptr<KeyringCall> call = enrolled.lock())
                call->lose(QStringLiteral("the keyring stopped"));
        }
    }

    GMainContext* const m_context;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<KeyringCall>> m_calls;
};

// Runs WORK on a thread of its own (see KeyringCall) and waits for it, for CANCEL, for the
// application's closing or for the keyring's going away, whichever comes first.
template <typename Work>
auto awaitKeyring(Work work, const CancellationToken& cancel)
{
    const auto call = std::make_shared<KeyringCall>();
    if (ServiceWatch* watch = ServiceWatch::shared())
        watch->enrol(call);
    return awaitKeyringCall(call, std::move(work), cancel, applicationClosing());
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
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ItemsDeleter {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct AttributesDeleter {
    void operator()(GHashTable* attributes) const { g_hash_table_unref(attributes); }
};
using Items = std::unique_ptr<GList, ItemsDeleter>;
using Service = std::unique_ptr<SecretService, ObjectDeleter>;
using Collection = std::unique_ptr<SecretCollection, ObjectDeleter>;
using Attributes = std::unique_ptr<GHashTable, AttributesDeleter>;

[[noreturn]] void fail(GError* raw)
{
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        throw wick::Cancelled();
    throw SecretStoreError(error ? QString::fromUtf8(error->message) : QStringLiteral("unknown failure"));
}

// Whether the keyring's name still has an owner on the session bus; true when that cannot be told.
bool keyringStillThere()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return true;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return true;
    }
    gboolean owned = TRUE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// An unlock that did not unlock: the keyring stays locked, unless it went away meanwhile (a
// prompt of a keyring that is killed ends as dismissed, often before the watch has heard that the
// keyring is gone; the bus has already let go of its name by then).
[[noreturn]] void failLocked()
{
    if (!keyringStillThere())
        throw SecretStoreError(QStringLiteral("the keyring stopped"));
    throw SecretStoreError(QStringLiteral("the keyring is locked"));
}

// A call whose caller has gone takes no step that changes the keyring (an unlock answered late
// must not remove or store what the operator cancelled).
void goOnUnlessLeft(const KeyringCall& call)
{
    if (call.left())
        throw wick::Cancelled();
}

// A connection of this call's own to the Secret Service, with its own session: one shared by
// every call would outlive a keyring that ends, and carry a session that the next keyring on the
// bus does not know.
Service openService()
{
    GError* error = nullptr;
    Service service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service)
        fail(error);
    return service;
}

Attributes attributesOf(const QByteArray& service, const QByteArray& account)
{
    return Attributes(
        secret_attributes_build(schema(), "service", service.constData(), "account", account.constData(), nullptr));
}

// The default collection, unlocked where it can be (a desktop asks the user). A keyring without
// one, or one that stays locked, is a failure: a locked keyring's items cannot be looked for, so
// its answer "none" means nothing (a keyring just started by the bus answers so before it is
// unlocked, while its file holds the items).
void unlockDefaultCollection(SecretService* service)
{
    GError* error = nullptr;
    const Collection collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error)
        fail(error);
    if (!collection)
        throw SecretStoreError(QStringLiteral("the keyring has no default collection"));
    if (!secret_collection_get_locked(collection.get()))
        return;
    GList* unlocked = nullptr;
    GList objects {collection.get(), nullptr, nullptr};
    secret_service_unlock_sync(service, &objects, nullptr, &unlocked, &error);
    const Items answered(unlocked);
    if (error)
        fail(error);
    const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
    for (GList* object = answered.get(); object; object = object->next) {
        if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(object->data)), path) == 0)
            return;
    }
    failLocked();
}

// The items with this service and account, unlocked where the keyring can be unlocked. An item
// that stays locked throws: it exists, and its secret cannot be read or removed, which is not the
// same as there being none. Neither is an answer from a locked default collection, which is
// unlocked and asked again.
Items unlockedItems(SecretService* service, const QByteArray& serviceName, const QByteArray& account,
                    bool withSecrets, const KeyringCall& call)
{
    const Attributes attributes = attributesOf(serviceName, account);
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (withSecrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    const auto search = [&] {
        GError* error = nullptr;
        Items items(secret_service_search_sync(service, schema(), attributes.get(), SecretSearchFlags(flags), nullptr,
                                               &error));
        if (error)
            fail(error);
        for (GList* item = items.get(); item; item = item->next) {
            if (secret_item_get_locked(SECRET_ITEM(item->data)))
                failLocked();
        }
        return items;
    };
    Items items = search();
    if (items)
        return items;
    goOnUnlessLeft(call);
    unlockDefaultCollection(service);
    goOnUnlessLeft(call);
    return search();
}

} // namespace

SecretStoreError::SecretStoreError(const QString& reason)
    : OperatorError(QStringLiteral("The keyring couldn\u2019t be used: %1.").arg(reason))
{
}

namespace {

std::optional<QByteArray> readItem(const QByteArray& serviceName, const QByteArray& account, const KeyringCall& call)
{
    const Service service = openService();
    const Items items = unlockedItems(service.get(), serviceName, account, true, call);
    if (!items)
        return std::nullopt;
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value)
        throw SecretStoreError(QStringLiteral("the secret could not be read"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, qsizetype(length));
}

void addItem(const QByteArray& serviceName, const QByteArray& account, const QByteArray& label,
             const QByteArray& secret, const KeyringCall& call)
{
    const Service service = openService();
    // Unlocked first, so that a prompt answered after the caller has gone stores nothing.
    unlockDefaultCollection(service.get());
    goOnUnlessLeft(call);
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(secret.constData(), gssize(secret.size()), "application/octet-stream"));
    const Attributes attributes = attributesOf(serviceName, account);
    GError* error = nullptr;
    const gboolean stored = secret_service_store_sync(service.get(), schema(), attributes.get(),
                                                      SECRET_COLLECTION_DEFAULT, label.constData(), value.get(),
                                                      nullptr, &error);
    if (error || !stored)
        fail(error);
}

// True only for items found and deleted; false only when an unlocked default collection holds
// none.
bool removeItem(const QByteArray& serviceName, const QByteArray& account, const KeyringCall& call)
{
    const Service service = openService();
    const Items items = unlockedItems(service.get(), serviceName, account, false, call);
    if (!items)
        return false;
    goOnUnlessLeft(call);
    for (GList* item = items.get(); item; item = item->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error) || error)
            fail(error);
    }
    return true;
}

} // namespace

std::optional<QByteArray> SystemSecretStore::read(const QString& service, const QString& account,
                                                  const CancellationToken& cancel)
{
    return awaitKeyring([s = service.toUtf8(), a = account.toUtf8()](const KeyringCall& call) {
        return readItem(s, a, call);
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
    awaitKeyring([s = service.toUtf8(), a = account.toUtf8(), label, owned = std::move(owned)](const KeyringCall& call) {
        addItem(s, a, label, *owned, call);
    }, cancel);
}

bool SystemSecretStore::remove(const QString& service, const QString& account, const CancellationToken& cancel)
{
    return awaitKeyring([s = service.toUtf8(), a = account.toUtf8()](const KeyringCall& call) {
        return removeItem(s, a, call);
    }, cancel);
}

} // namespace wick::platform
