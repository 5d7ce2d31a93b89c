/*
 * Implements the Google account of one client identifier on top of a shared Core: keyring storage,
 * the loopback sign-in, and token refresh. Both keyring items, the typed client secret and the
 * saved connection, use one account name and differ only in service. The Core is held through a
 * shared_ptr that coroutines and thread-pool lambdas copy, so it stays alive across every
 * suspension even if the GoogleAccount goes away. Each keyring step runs under the Core's
 * keyringMutex and, inside connect and credentials, on the thread pool between KeyringWait
 * notices. Every operator-facing failure is thrown as a WickError carrying one of the sentences
 * below.
 */
#include "WickCore/Google/GoogleAccount.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "Platform/Core/ReferenceDate.h"
#include "Platform/Threads/Coroutines.h"
#include "WickCore/Google/GoogleHash.h"

#include <QStringDecoder>

#include <cmath>
#include <mutex>

namespace wick {

namespace {

// The operator sentences of this account, each in one place.
namespace sentence {
const char* const setupPending = "Google account setup is pending: enter a desktop client identifier.";
const char* const secretMissing = "Save the desktop client secret in account setup before connecting Google.";
const char* const stateLost = "Google callback state was lost.";
const char* const scopeMissing = "Google did not grant read-only presentation access.";
const char* const userInfoFailed = "Unable to confirm the connected Google account.";
const char* const identityUnconfirmed = "Google did not confirm the account identity.";
const char* const invalidToken = "Google returned an invalid token response.";
const char* const notConnected = "Connect Google before preparing an offline snapshot.";
const char* const expired = "Google access expired. Reconnect; offline snapshots remain available.";
const char* const badSecret = "Enter the desktop client secret from Google setup (maximum 1024 visible characters).";
const char* const cannotAddSetup = "Cannot save client setup in the system keyring.";
const char* const cannotUpdateSetup = "Cannot update client setup in the system keyring.";
const char* const cannotReadSetup = "Cannot read client setup from the system keyring.";
const char* const cannotReadConnection = "Cannot read the saved Google connection from the system keyring.";
const char* const cannotAddConnection = "Cannot securely save the Google connection.";
const char* const cannotUpdateConnection = "Cannot securely update the Google connection.";
const char* const cannotRemoveConnection = "Unable to remove the saved Google connection.";
const char* const cannotRemoveSetup = "Unable to remove saved Google client setup.";
} // namespace sentence

// Marked noreturn so that callers can use it as the last statement of a branch that would
// otherwise need a return value.
[[noreturn]] void fail(const char* text)
{
    throw WickError::invalid(QString::fromUtf8(text));
}

// A token endpoint reply.
struct Token {
    QString accessToken;
    std::optional<QString> refreshToken;
    double expiresIn = 0;
    QString tokenType;
    std::optional<QString> scope;

    // Required fields go through at(), while refresh_token and scope go through optional(). An
    // absent refresh token leaves refreshToken empty, which credentials() reads as "keep the old
    // one".
    static Token fromJson(const platform::JsonValue& json)
    {
        Token token;
        token.accessToken = json.at(u"access_token").toString();
        if (const auto refresh = json.optional(u"refresh_token"))
            token.refreshToken = refresh->toString();
        token.expiresIn = json.at(u"expires_in").toDouble();
        token.tokenType = json.at(u"token_type").toString();
        if (const auto scope = json.optional(u"scope"))
            token.scope = scope->toString();
        return token;
    }

    void validate() const
    {
        // For example, expires_in 3600 with token_type "Bearer" passes, while 0, 90000 or NaN
        // fails, as does any type other than bearer in any letter case.
        if (accessToken.isEmpty() || accessToken.size() > GoogleAccount::maxAccessTokenLength
            || !std::isfinite(expiresIn) || expiresIn <= 0 || expiresIn > GoogleAccount::maxExpiresInSeconds
            || tokenType.compare(u"bearer", Qt::CaseInsensitive) != 0)
            fail(sentence::invalidToken);
    }
};

// The user-info reply; every field required.
struct Identity {
    QString sub;
    QString email;
    bool emailVerified = false;

    static Identity fromJson(const platform::JsonValue& json)
    {
        // connect additionally rejects an empty sub or an unverified e-mail; the e-mail itself is
        // not checked for emptiness.
        return Identity{json.at(u"sub").toString(), json.at(u"email").toString(), json.at(u"email_verified").toBool()};
    }
};

// Hands the redirect URI from the listener's queue to the waiting sign-in.
struct RedirectBox {
    // The listener's ready callback writes the value on its queue while connect reads it after
    // resuming, so both sides take this mutex.
    std::mutex mutex;
    std::optional<QString> value;
};

// The whole buffer is decoded in one stateless pass. Any invalid sequence makes hasError true, so
// a corrupt keyring item yields nullopt instead of text with replacement characters.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Tells the account's watcher that a keyring step is under way, for as long as this lives.
class KeyringWait {
public:
    // Because the false notice is sent from the destructor, the watcher also hears it when the
    // awaited keyring step throws and the scope unwinds.
    explicit KeyringWait(std::function<void(bool)> watch) : m_watch(std::move(watch))
    {
        if (m_watch)
            m_watch(true);
    }
    ~KeyringWait()
    {
        if (m_watch)
            m_watch(false);
    }
    KeyringWait(const KeyringWait&) = delete;
    KeyringWait& operator=(const KeyringWait&) = delete;

private:
    std::function<void(bool)> m_watch;
};

} // namespace

// Shared state of one account, set once in the constructor and afterwards only read, except
// keyringWatch.
struct GoogleAccount::Core {
    QString clientID;
    std::shared_ptr<GoogleHTTPTransport> transport;
    std::shared_ptr<platform::SecretStore> store;
    Options options;
    QString account;
    // The keyring steps of one account never overlap.
    mutable std::mutex keyringMutex;
    // Copied into each KeyringWait when a step starts, so a watch replaced later affects only
    // steps started afterwards.
    std::function<void(bool)> keyringWatch;

    QString service() const { return QString::fromLatin1(keyringService); }
    // Both services are paired with the same account, the digest of the client identifier.
    QString setupService() const { return service() + QStringLiteral(".client-setup"); }
    double now() const { return options.now ? options.now() : platform::ReferenceDate::now(); }

    // Returns nullopt when no connection item exists. The lock covers only the store read, so
    // parsing runs unlocked, and any SecretStoreError is turned into the operator sentence.
    std::optional<GoogleCredentials> load(const platform::CancellationToken& cancel) const
    {
        std::optional<QByteArray> data;
        {
            std::lock_guard lock(keyringMutex);
            try {
                data = store->read(service(), account, cancel);
            } catch (const platform::SecretStoreError&) {
                fail(sentence::cannotReadConnection);
            }
        }
        if (!data)
            return std::nullopt;
        // An item that exists but holds no bytes is treated as unreadable, not as absent.
        if (data->isEmpty())
            fail(sentence::cannotReadConnection);
        const platform::JsonValue json = platform::parseJson(*data);
        platform::Crypto::wipe(*data);
        return GoogleCredentials::fromJson(json);
    }

    // Only sign-in may create the item: a refresh that finishes after the operator forgot the
    // connection must not bring it back.
    void save(const GoogleCredentials& credentials, bool mayAdd, const platform::CancellationToken& cancel) const
    {
        // Tries update first and adds only when no item was updated and mayAdd is set. The
        // serialized bytes are wiped before every exit, including both error paths.
        QByteArray data = platform::writeJson(credentials.toJson());
        std::lock_guard lock(keyringMutex);
        bool updated = false;
        try {
            updated = store->update(service(), account, data, cancel);
        } catch (const platform::SecretStoreError&) {
            platform::Crypto::wipe(data);
            fail(sentence::cannotUpdateConnection);
        }
        if (!updated && mayAdd) {
            try {
                store->add(service(), account, data, cancel);
            } catch (const platform::SecretStoreError&) {
                platform::Crypto::wipe(data);
                fail(sentence::cannotAddConnection);
            }
        }
        platform::Crypto::wipe(data);
        // A refresh (mayAdd false) that finds the item gone reports "not connected" instead of
        // silently succeeding.
        if (!updated && !mayAdd)
            fail(sentence::notConnected);
    }

    // Returns nullopt when no setup item exists. An item that is not strict UTF-8 or fails
    // validClientSecret is reported as unreadable after its raw bytes are wiped.
    std::optional<QString> loadClientSecret(const platform::CancellationToken& cancel) const
    {
        std::optional<QByteArray> data;
        {
            std::lock_guard lock(keyringMutex);
            try {
                data = store->read(setupService(), account, cancel);
            } catch (const platform::SecretStoreError&) {
                fail(sentence::cannotReadSetup);
            }
        }
        if (!data)
            return std::nullopt;
        const std::optional<QString> secret = strictUtf8(*data);
        platform::Crypto::wipe(*data);
        if (!secret || !GoogleAuthorization::validClientSecret(*secret))
            fail(sentence::cannotReadSetup);
        return secret;
    }

    // Takes the Core by value so that the coroutine frame owns a reference for its whole run. The
    // secret is read fresh from the keyring on each request and may be nullopt when none is saved.
    static QCoro::Task<Token> tokenRequest(std::shared_ptr<Core> core, GoogleAuthorization::Fields fields,
                                           platform::CancellationToken cancel)
    {
        auto readSecret = [core, cancel] { return core->loadClientSecret(cancel); };
        std::optional<QString> secret;
        {
            const KeyringWait waiting(core->keyringWatch);
            secret = co_await platform::runOnThreadPool(std::move(readSecret));
        }
        HttpRequest request;
        request.method = "POST";
        request.url = core->options.endpoints.token.toUtf8();
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.body = GoogleAuthorization::form(GoogleAuthorization::tokenFields(std::move(fields), secret));
        auto sending = core->transport->send(std::move(request), tokenReplyLimit, cancel);
        GoogleHTTPResult result = co_await std::move(sending);
        // A non-200 reply throws a message built from the status and body, and skips the parse and
        // wipe below.
        if (result.status != 200)
            throw WickError::invalid(GoogleAuthorization::tokenFailureMessage(result.status, result.body));
        const Token token = Token::fromJson(platform::parseJson(result.body));
        // The raw body is wiped once parsed and before validation, so a rejected reply leaves no
        // copy behind in result.
        platform::Crypto::wipe(result.body);
        token.validate();
        co_return token;
    }
};

GoogleAccount::GoogleAccount(QString clientID, std::shared_ptr<GoogleHTTPTransport> transport,
                             std::shared_ptr<platform::SecretStore> store, Options options)
    : m_core(std::make_shared<Core>())
{
    m_core->clientID = std::move(clientID);
    m_core->transport = std::move(transport);
    m_core->store = std::move(store);
    m_core->options = std::move(options);
    // The keyring account derives only from the client identifier, so two GoogleAccount objects
    // with the same identifier share both items.
    m_core->account = GoogleHash::digest(m_core->clientID.toUtf8());
}

const QString& GoogleAccount::clientID() const
{
    return m_core->clientID;
}

QString GoogleAccount::keyringAccount() const
{
    return m_core->account;
}

std::optional<QString> GoogleAccount::savedIdentity(const platform::CancellationToken& cancel) const
{
    const std::optional<GoogleCredentials> saved = m_core->load(cancel);
    if (!saved)
        return std::nullopt;
    // Blocking: the load runs on the calling thread and takes the keyring lock.
    return saved->email;
}

void GoogleAccount::setKeyringWatch(std::function<void(bool waiting)> watch)
{
    m_core->keyringWatch = std::move(watch);
}

void GoogleAccount::saveClientSecret(const QString& secret, const platform::CancellationToken& cancel)
{
    // Both values are checked before the keyring is touched, so an invalid entry never reaches the
    // store.
    if (!GoogleAuthorization::validClientID(m_core->clientID) || !GoogleAuthorization::validClientSecret(secret))
        fail(sentence::badSecret);
    QByteArray data = secret.toUtf8();
    std::lock_guard lock(m_core->keyringMutex);
    bool updated = false;
    try {
        updated = m_core->store->update(m_core->setupService(), m_core->account, data, cancel);
    } catch (const platform::SecretStoreError&) {
        platform::Crypto::wipe(data);
        fail(sentence::cannotUpdateSetup);
    }
    // Unlike save(), this step always may add, since the setup item is created here and nowhere
    // else.
    if (!updated) {
        try {
            m_core->store->add(m_core->setupService(), m_core->account, data, cancel);
        } catch (const platform::SecretStoreError&) {
            platform::Crypto::wipe(data);
            fail(sentence::cannotAddSetup);
        }
    }
    platform::Crypto::wipe(data);
}

// Both removals run under one lock, so no other keyring step of this account can interleave
// between them.
void GoogleAccount::forget(const platform::CancellationToken& cancel)
{
    std::lock_guard lock(m_core->keyringMutex);
    try {
        m_core->store->remove(m_core->service(), m_core->account, cancel);
    } catch (const platform::SecretStoreError&) {
        fail(sentence::cannotRemoveConnection);
    }
    // Reached only when the first removal succeeded. If removing the connection fails, the client
    // setup stays in place.
    try {
        m_core->store->remove(m_core->setupService(), m_core->account, cancel);
    } catch (const platform::SecretStoreError&) {
        fail(sentence::cannotRemoveSetup);
    }
}

QCoro::Task<QString> GoogleAccount::connect(std::function<void(QString url)> onReady, platform::CancellationToken cancel)
{
    const std::shared_ptr<Core> core = m_core;
    // Fails before any keyring access or listener start when the identifier is not valid.
    if (!GoogleAuthorization::validClientID(core->clientID))
        fail(sentence::setupPending);
    auto readSecret = [core, cancel] { return core->loadClientSecret(cancel); };
    std::optional<QString> secret;
    {
        const KeyringWait waiting(core->keyringWatch);
        secret = co_await platform::runOnThreadPool(std::move(readSecret));
    }
    if (!secret)
        fail(sentence::secretMissing);

    GoogleAuthorization::RandomSource& random
        = core->options.random ? *core->options.random : GoogleAuthorization::RandomSource::system();
    // Two independent random values are drawn: the state is handed to the listener with code(),
    // and the verifier is sent only in the token exchange.
    const QString state = GoogleAuthorization::random(random);
    const QString verifier = GoogleAuthorization::random(random);

    const auto box = std::make_shared<RedirectBox>();
    const std::shared_ptr<GoogleOAuthCallback> listener
        = GoogleOAuthCallback::create(core->options.listenerLimits, core->options.listenerFactory);
    // Runs on the listener's queue once its redirect URI is known. It records that URI for the
    // token exchange and then passes the authorization URL to onReady.
    std::function<void(QString)> ready = [box, core, state, verifier, onReady](QString redirect) {
        {
            std::lock_guard lock(box->mutex);
            box->value = redirect;
        }
        QString url;
        try {
            url = GoogleAuthorization::authorizationURL(core->clientID, redirect, state, verifier,
                                                        core->options.endpoints);
        } catch (const WickError&) {
            return; // cannot happen for a listener's own redirect; the sign-in then times out
        }
        if (onReady)
            onReady(url);
    };
    auto waiting = listener->code(state, std::move(ready), cancel);
    const QString code = co_await std::move(waiting);

    std::optional<QString> redirect;
    {
        std::lock_guard lock(box->mutex);
        redirect = box->value;
    }
    // Reached when the listener produced a code without ever calling ready, which leaves no
    // redirect URI to repeat in the exchange.
    if (!redirect)
        fail(sentence::stateLost);

    // The redirect URI must be the very one the authorization URL used, which is why it is read
    // back from the box.
    GoogleAuthorization::Fields fields{
        {QStringLiteral("client_id"), core->clientID},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("redirect_uri"), *redirect},
    };
    auto exchanging = Core::tokenRequest(core, std::move(fields), cancel);
    const Token token = co_await std::move(exchanging);
    // An absent scope becomes an empty list, so a token reply without scope fails the read-only
    // check below.
    const QStringList granted = token.scope.value_or(QString()).split(u' ', Qt::SkipEmptyParts);
    if (!granted.contains(QLatin1String(GoogleAuthorization::readOnlyScope)))
        fail(sentence::scopeMissing);

    HttpRequest userInfo;
    userInfo.url = core->options.endpoints.userInfo.toUtf8();
    userInfo.headers = {{"Authorization", "Bearer " + token.accessToken.toUtf8()}};
    auto asking = core->transport->send(std::move(userInfo), userInfoReplyLimit, cancel);
    GoogleHTTPResult result = co_await std::move(asking);
    if (result.status != 200)
        fail(sentence::userInfoFailed);
    const Identity identity = Identity::fromJson(platform::parseJson(result.body));
    if (identity.sub.isEmpty() || !identity.emailVerified)
        fail(sentence::identityUnconfirmed);
    // Checked after the last network step so that a sign-in cancelled meanwhile stores nothing.
    cancel.throwIfCancelled();

    // Expiry is stored as an absolute time: with now at 1000 and expires_in 3600, expiresAt is
    // 4600.
    GoogleCredentials credentials{token.accessToken, token.refreshToken, core->now() + token.expiresIn, identity.sub,
                                  identity.email};
    auto store = [core, credentials, cancel] { core->save(credentials, true, cancel); };
    {
        const KeyringWait waiting(core->keyringWatch);
        co_await platform::runOnThreadPool(std::move(store));
    }
    co_return identity.email;
}

QCoro::Task<GoogleCredentials> GoogleAccount::credentials(platform::CancellationToken cancel)
{
    const std::shared_ptr<Core> core = m_core;
    auto read = [core, cancel] { return core->load(cancel); };
    std::optional<GoogleCredentials> saved;
    {
        const KeyringWait waiting(core->keyringWatch);
        saved = co_await platform::runOnThreadPool(std::move(read));
    }
    if (!saved)
        fail(sentence::notConnected);
    // With expiresAt 4600, a now of 4530 gives 4590, so the saved token is returned; a now of 4550
    // gives 4610, so it is refreshed.
    if (saved->expiresAt >= core->now() + refreshMarginSeconds)
        co_return *saved;
    // Without a refresh token an expired connection cannot be renewed, and the operator must sign
    // in again.
    if (!saved->refreshToken)
        fail(sentence::expired);

    GoogleAuthorization::Fields fields{
        {QStringLiteral("client_id"), core->clientID},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), *saved->refreshToken},
    };
    auto exchanging = Core::tokenRequest(core, std::move(fields), cancel);
    const Token token = co_await std::move(exchanging);
    // Identity fields are carried over unchanged; only the access token, the expiry and, when the
    // reply has one, the refresh token are replaced.
    GoogleCredentials refreshed = *saved;
    refreshed.accessToken = token.accessToken;
    refreshed.expiresAt = core->now() + token.expiresIn;
    if (token.refreshToken)
        refreshed.refreshToken = token.refreshToken;
    cancel.throwIfCancelled();
    // Passes mayAdd false, so a refresh racing with forget() fails instead of recreating the
    // connection.
    auto store = [core, refreshed, cancel] { core->save(refreshed, false, cancel); };
    {
        const KeyringWait waiting(core->keyringWatch);
        co_await platform::runOnThreadPool(std::move(store));
    }
    co_return refreshed;
}

} // namespace wick
