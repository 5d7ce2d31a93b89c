#pragma once

#include "Platform/Keyring/SecretStore.h"
#include "Platform/Threads/CancellationToken.h"
#include "WickCore/Google/GoogleAuthorization.h"
#include "WickCore/Google/GoogleCredentials.h"
#include "WickCore/Google/GoogleEndpoints.h"
#include "WickCore/Google/GoogleHTTPTransport.h"
#include "WickCore/Google/GoogleOAuthCallback.h"

#include <QString>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace wick {

// The account of one desktop OAuth client identifier: its two keyring items (the client secret
// the operator typed, and the saved connection with its tokens), the read-only sign-in, and
// credentials valid for at least another minute, refreshed through the token endpoint when needed.
//
// The keyring calls block, so the synchronous operations (savedIdentity, saveClientSecret,
// forget) must be called off the main thread; they never overlap on one account. connect and
// credentials are main-thread coroutines that do their keyring steps on the thread pool. Every
// keyring step ends with wick::Cancelled as soon as its cancellation token is cancelled, even
// while the keyring waits for an unlock prompt that nobody answers.
// Secrets are never written anywhere but the keyring.
// What a GoogleAccount reaches besides its client identifier, transport and keyring; tests
// point it at a stand-in and inject the clock, the random source and the listener.
struct GoogleAccountOptions {
    GoogleEndpoints endpoints;
    // Wall-clock now, in seconds since 1 January 2001; the system's when empty.
    std::function<double()> now;
    // The system's secure generator when null.
    GoogleAuthorization::RandomSource* random = nullptr;
    GoogleOAuthCallback::Limits listenerLimits;
    GoogleOAuthCallback::ListenerFactory listenerFactory;
};

class GoogleAccount {
public:
    // The keyring service of the saved connection; the client setup item adds ".client-setup".
    static constexpr const char* keyringService = "org.lumenwick.lumenwick.google.v1";

    static constexpr qint64 tokenReplyLimit = 65536;
    static constexpr qint64 userInfoReplyLimit = 16384;
    static constexpr double refreshMarginSeconds = 60;
    static constexpr qsizetype maxAccessTokenLength = 8192;
    static constexpr double maxExpiresInSeconds = 86400;

    using Options = GoogleAccountOptions;

    // No keyring or network access.
    GoogleAccount(QString clientID, std::shared_ptr<GoogleHTTPTransport> transport,
                  std::shared_ptr<platform::SecretStore> store, Options options = {});

    const QString& clientID() const;
    // The keyring account of both items: GoogleHash of the client identifier.
    QString keyringAccount() const;

    // The e-mail of the saved connection, if any. Blocking.
    std::optional<QString> savedIdentity(const platform::CancellationToken& cancel = {}) const;

    // The sign-in: returns the verified e-mail once the tokens are stored. `onReady` is called on
    // the listener's queue with the URL to open in the browser. Nothing is stored on a failure.
    QCoro::Task<QString> connect(std::function<void(QString url)> onReady, platform::CancellationToken cancel = {});

    // The saved connection, refreshed when it expires within 60 s.
    QCoro::Task<GoogleCredentials> credentials(platform::CancellationToken cancel = {});

    // Creates or updates the client setup item. Blocking.
    void saveClientSecret(const QString& secret, const platform::CancellationToken& cancel = {});
    // Removes the saved connection, then the client setup. Blocking.
    void forget(const platform::CancellationToken& cancel = {});

    // Told on the thread that awaits connect or credentials (the main thread) when one of their
    // keyring steps starts (true) and when it has ended (false): meanwhile the keyring may be
    // showing its unlock prompt, and nothing of this account goes on until it is answered.
    void setKeyringWatch(std::function<void(bool waiting)> watch);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

} // namespace wick
