#pragma once

#include "Platform/Core/OperatorError.h"
#include "Platform/Threads/CancellationToken.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace wick::platform {

// A failure of the keyring itself (locked, unreachable, refused), with the keyring's own reason:
// "The keyring couldn’t be used: REASON.". Callers that own a sentence of their own for the
// operation ("Cannot read client setup from the keyring.", ...) catch this and show theirs.
class SecretStoreError : public wick::OperatorError {
public:
    explicit SecretStoreError(const QString& reason);
};

// Secrets of this user, each named by a service and an account (a generic password). The
// values are bytes; callers wipe their copies when done.
//
// The calls block while the keyring answers (a D-Bus round trip, or an unlock prompt on a
// desktop that may never be answered), so call them off the main thread, for example through
// runOnThreadPool. Each call ends with wick::Cancelled as soon as CANCEL is cancelled, or the
// application closes, whatever the keyring does meanwhile. An item the keyring keeps locked is a
// failure (SecretStoreError), never a missing item; so is a keyring that cannot say whether it
// holds the item (locked, or without the collection that would hold it).
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret, or nothing when no item has this service and account.
    virtual std::optional<QByteArray> read(const QString& service, const QString& account,
                                           const CancellationToken& cancel = {}) = 0;
    // Replaces an existing item's secret; false (and nothing stored) when there is none.
    virtual bool update(const QString& service, const QString& account, const QByteArray& secret,
                        const CancellationToken& cancel = {}) = 0;
    // Stores a new item (replacing one with the same service and account).
    virtual void add(const QString& service, const QString& account, const QByteArray& secret,
                     const CancellationToken& cancel = {}) = 0;
    // Removes the item; false when there was none.
    virtual bool remove(const QString& service, const QString& account, const CancellationToken& cancel = {}) = 0;
};

// The user's keyring through libsecret (the Secret Service on the session bus, such as
// gnome-keyring or KWallet), in its default collection. Items carry the schema
// kSchemaName with the attributes "service" and "account", and are labelled
// "SERVICE (ACCOUNT)" for keyring browsers.
//
// Each call runs on a thread of its own (see KeyringCall) while the caller waits for it, for its
// cancellation or for the keyring's going away, whichever comes first; an unlock prompt that the
// call raised is left on the screen for the user. A search that finds nothing is believed only
// from an unlocked default collection: a locked one is unlocked (a desktop asks the user) and
// asked again.
class SystemSecretStore final : public SecretStore {
public:
    static constexpr const char* kSchemaName = "org.lumenwick.GenericPassword";

    std::optional<QByteArray> read(const QString& service, const QString& account,
                                   const CancellationToken& cancel = {}) override;
    bool update(const QString& service, const QString& account, const QByteArray& secret,
                const CancellationToken& cancel = {}) override;
    void add(const QString& service, const QString& account, const QByteArray& secret,
             const CancellationToken& cancel = {}) override;
    bool remove(const QString& service, const QString& account, const CancellationToken& cancel = {}) override;
};

} // namespace wick::platform
