#include "WickCore/Google/GoogleAccount.h"

#include "Platform/Core/Crypto.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/OperatorError.h"
#include "WickCore/Google/GoogleHash.h"
#include "support/AwaitTask.h"
#include "support/GoogleProviderStandIn.h"
#include "support/MemorySecretStore.h"
#include "support/QtPrinters.h"
#include "support/RawLoopbackClient.h"
#include "support/Refusal.h"
#include "support/SignInBrowser.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QUrlQuery>

#include <atomic>
#include <thread>

using namespace wick;
using namespace std::chrono_literals;
using test::GoogleProviderStandIn;
using test::StandInReply;
using test::StandInRequest;

namespace {

// A well-formed client identifier; "not-a-client" and "bad" serve below as identifiers that are
// refused.
const QString clientID = "1234-abcdef.apps.googleusercontent.com";
const QString secret = "GOCSPX-test_secret";
// The saved connection lives under this service, and the client secret lives under the
// ".client-setup" service beside it.
const QString service = GoogleAccount::keyringService;
const QString setupService = service + ".client-setup";

// A function-local static, so the authority is built once on first use and shared by every test in
// the process.
const test::TestCertificateAuthority& authority()
{
    static const test::TestCertificateAuthority ca;
    return ca;
}

// A keyring that can refuse single kinds of calls, to reach the add, update, read and delete
// sentences a real keyring cannot be made to produce.
class ScriptedStore final : public platform::SecretStore {
public:
    // Each flag makes its kind of call throw SecretStoreError before the memory store is reached;
    // otherwise the call goes straight to items.
    std::optional<QByteArray> read(const QString& s, const QString& a, const platform::CancellationToken& c = {}) override
    {
        if (failRead)
            throw platform::SecretStoreError("locked");
        return items.read(s, a, c);
    }
    bool update(const QString& s, const QString& a, const QByteArray& secret,
                const platform::CancellationToken& c = {}) override
    {
        if (failUpdate)
            throw platform::SecretStoreError("refused");
        return items.update(s, a, secret, c);
    }
    void add(const QString& s, const QString& a, const QByteArray& secret,
             const platform::CancellationToken& c = {}) override
    {
        if (failAdd)
            throw platform::SecretStoreError("refused");
        items.add(s, a, secret, c);
    }
    // Refuses removals for one service only, so forget's two removals can be failed one at a time.
    bool remove(const QString& s, const QString& a, const platform::CancellationToken& c = {}) override
    {
        if (failRemoveService == s)
            throw platform::SecretStoreError("refused");
        return items.remove(s, a, c);
    }

    test::MemorySecretStore items;
    std::atomic<bool> failRead = false;
    std::atomic<bool> failUpdate = false;
    std::atomic<bool> failAdd = false;
    QString failRemoveService;
};

class GoogleAccountTest : public ::testing::Test {
protected:
    // Declared first because http and browser are initialised from its transport configuration,
    // and members are built in declaration order.
    GoogleProviderStandIn provider{authority()};
    std::shared_ptr<ScriptedStore> store = std::make_shared<ScriptedStore>();
    std::shared_ptr<GoogleHTTP> http = std::make_shared<GoogleHTTP>(provider.transportConfig());
    std::atomic<double> now = 1000.0;
    test::SignInBrowser browser{provider.transportConfig()};

    // Each call makes a new account with the same store, transport and clock, so a second account
    // sees what the first saved.
    GoogleAccount account(const QString& id = clientID)
    {
        GoogleAccount::Options options;
        options.endpoints = provider.endpoints();
        options.now = [this] { return now.load(); };
        return GoogleAccount(id, http, store, options);
    }

    std::function<void(QString)> opener()
    {
        return [this](QString url) { browser.open(url); };
    }

    // Reads the memory store directly, under the digest of the client identifier, so the
    // ScriptedStore flags never affect the check.
    std::optional<GoogleCredentials> saved(const QString& id = clientID)
    {
        const auto data = store->items.read(service, GoogleHash::digest(id.toUtf8()));
        if (!data)
            return std::nullopt;
        return GoogleCredentials::fromJson(platform::parseJson(*data));
    }

    // A full sign-in with the secret saved; ASSERT_EQ inside a void helper only ends the helper.
    void connected()
    {
        GoogleAccount signIn = account();
        signIn.saveClientSecret(secret);
        ASSERT_EQ(test::awaitTask(signIn.connect(opener())), "operator@example.test");
    }
};

} // namespace

TEST_F(GoogleAccountTest, SignInStoresTheVerifiedConnection)
{
    GoogleAccount signIn = account();
    signIn.saveClientSecret(secret);
    std::atomic<int> readyCalls = 0;
    QString authorizationURL;
    std::mutex mutex;
    const auto onReady = [&](QString url) {
        ++readyCalls;
        {
            std::lock_guard lock(mutex);
            authorizationURL = url;
        }
        browser.open(url);
    };
    EXPECT_EQ(test::awaitTask(signIn.connect(onReady)), "operator@example.test");
    // The ready callback runs once per sign-in, with the address the operator must open.
    EXPECT_EQ(readyCalls.load(), 1);
    EXPECT_TRUE(authorizationURL.startsWith(provider.endpoints().authorization + "?access_type=offline&client_id="));
    EXPECT_EQ(browser.page().left(15), "HTTP/1.1 200 OK");

    const std::optional<GoogleCredentials> credentials = saved();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->accessToken, provider.lastAccessToken());
    EXPECT_EQ(credentials->refreshToken, provider.lastRefreshToken());
    EXPECT_DOUBLE_EQ(credentials->expiresAt, 1000.0 + 3599);
    EXPECT_EQ(credentials->subject, "1234567890");
    EXPECT_EQ(credentials->email, "operator@example.test");
    EXPECT_EQ(signIn.savedIdentity(), "operator@example.test");
    // The client secret and the connection, one item each.
    EXPECT_EQ(store->items.size(), 2);

    // The token request carried the PKCE verifier, the redirect and the secret, as a form.
    const QList<StandInRequest> requests = provider.server().requests();
    const auto token = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/token"; });
    ASSERT_NE(token, requests.end());
    EXPECT_EQ(token->header("Content-Type"), "application/x-www-form-urlencoded");
    // The client identifier and secret travel in the form body, not in a header.
    EXPECT_TRUE(token->body.startsWith("client_id=1234-abcdef.apps.googleusercontent.com&client_secret="));
    const auto userInfo = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/v1/userinfo"; });
    ASSERT_NE(userInfo, requests.end());
    // The identity request uses the token just issued.
    EXPECT_EQ(userInfo->header("Authorization"), "Bearer " + provider.lastAccessToken().toUtf8());

    // The other client identifier sees none of it.
    EXPECT_EQ(account("9999-other.apps.googleusercontent.com").savedIdentity(), std::nullopt);
}

TEST_F(GoogleAccountTest, BadTokenAndIdentityRepliesStoreNothing)
{
    const QByteArray scope = R"("scope":"openid email https://www.googleapis.com/auth/presentations.readonly")";
    const auto reply = [&](const QByteArray& fields) { return "{" + fields + "}"; };
    const QString invalid = "Google returned an invalid token response.";
    struct Case {
        const char* name;
        std::optional<QByteArray> token;
        QByteArray userInfo;
        QString expected; // empty: the JSON reader's own error
    };
    const QByteArray goodUser = R"({"sub":"1","email":"a@b.test","email_verified":true})";
    const Case cases[] = {
        {"expires_in 0", reply(R"("access_token":"A","expires_in":0,"token_type":"Bearer",)" + scope), goodUser, invalid},
        {"expires_in -1", reply(R"("access_token":"A","expires_in":-1,"token_type":"Bearer",)" + scope), goodUser, invalid},
        {"expires_in 86401", reply(R"("access_token":"A","expires_in":86401,"token_type":"Bearer",)" + scope), goodUser, invalid},
        {"expires_in text", reply(R"("access_token":"A","expires_in":"3600","token_type":"Bearer",)" + scope), goodUser, ""},
        {"no expiry", reply(R"("access_token":"A","token_type":"Bearer",)" + scope), goodUser, ""},
        {"empty token", reply(R"("access_token":"","expires_in":60,"token_type":"Bearer",)" + scope), goodUser, invalid},
        {"8193 token", reply(R"("access_token":")" + QByteArray(8193, 'a') + R"(","expires_in":60,"token_type":"Bearer",)" + scope), goodUser, invalid},
        {"mac token", reply(R"("access_token":"A","expires_in":60,"token_type":"mac",)" + scope), goodUser, invalid},
        {"no scope", reply(R"("access_token":"A","expires_in":60,"token_type":"Bearer")"), goodUser,
         "Google did not grant read-only presentation access."},
        {"other scope", reply(R"("access_token":"A","expires_in":60,"token_type":"Bearer","scope":"openid email")"), goodUser,
         "Google did not grant read-only presentation access."},
        {"not verified", std::nullopt, R"({"sub":"1","email":"a@b.test","email_verified":false})",
         "Google did not confirm the account identity."},
        {"verified missing", std::nullopt, R"({"sub":"1","email":"a@b.test"})", ""},
        {"verified as text", std::nullopt, R"({"sub":"1","email":"a@b.test","email_verified":"true"})", ""},
        {"empty sub", std::nullopt, R"({"sub":"","email":"a@b.test","email_verified":true})",
         "Google did not confirm the account identity."},
        {"deep JSON", std::nullopt, QByteArray(8000, '[') + QByteArray(8000, ']'), ""},
    };
    GoogleAccount signIn = account();
    signIn.saveClientSecret(secret);
    // The same account is reused for every case, so a rejected reply must leave nothing behind for
    // the next case.
    for (const Case& c : cases) {
        provider.tokenReply = c.token;
        provider.userInfo = c.userInfo;
        try {
            test::awaitTask(signIn.connect(opener()));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const platform::JsonDecodeError&) {
            EXPECT_EQ(c.expected, "") << c.name;
        } catch (const WickError& error) {
            EXPECT_EQ(error.message(), c.expected) << c.name;
        }
        EXPECT_FALSE(saved()) << c.name;
        // Only the client-secret item remains.
        EXPECT_EQ(store->items.size(), 1) << c.name;
    }
    // Bearer in any letter case is accepted.
    provider.tokenReply = reply(R"("access_token":"A","expires_in":60,"token_type":"BeArEr",)" + scope);
    provider.userInfo = goodUser;
    EXPECT_EQ(test::awaitTask(signIn.connect(opener())), "a@b.test");
}

TEST_F(GoogleAccountTest, TokenEndpointRefusalsAndMissingSecret)
{
    GoogleAccount signIn = account();
    // No secret saved: refused before any listener opens, and the browser is never asked.
    EXPECT_EQ(test::awaitFailure(signIn.connect(opener())),
              "Save the desktop client secret in account setup before connecting Google.");
    // Without a saved secret, the sign-in is refused before the browser is given any address.
    EXPECT_EQ(browser.opened(), 0);
    EXPECT_EQ(test::awaitFailure(account("not-a-client").connect(opener())),
              "Google account setup is pending: enter a desktop client identifier.");

    signIn.saveClientSecret("GOCSPX-wrong");
    EXPECT_EQ(test::awaitFailure(signIn.connect(opener())),
              "Google connection failed (status 400, invalid_client). Check client setup or reconnect.");
    signIn.saveClientSecret(secret);
    provider.intercept = [](const StandInRequest& request) -> std::optional<StandInReply> {
        if (request.path == "/token")
            return StandInReply::json(R"({"error":"invalid_grant","error_description":"Bad code"})", 400);
        return std::nullopt;
    };
    EXPECT_EQ(test::awaitFailure(signIn.connect(opener())),
              "Google connection failed (status 400, invalid_grant). Check client setup or reconnect.");
    provider.intercept = {};
    provider.denyAuthorization = true;
    EXPECT_EQ(test::awaitFailure(signIn.connect(opener())), "Google authorization was declined.");
    provider.denyAuthorization = false;
    provider.intercept = [](const StandInRequest& request) -> std::optional<StandInReply> {
        if (request.path == "/v1/userinfo")
            return StandInReply::json("{}", 500);
        return std::nullopt;
    };
    EXPECT_EQ(test::awaitFailure(signIn.connect(opener())), "Unable to confirm the connected Google account.");
    // None of the failed sign-ins stored a connection.
    EXPECT_FALSE(saved());
}

TEST_F(GoogleAccountTest, CredentialsRefreshOnlyWithinTheMargin)
{
    connected();
    GoogleAccount later = account();
    const GoogleCredentials first = *saved();
    const QString firstRefresh = *first.refreshToken;

    // Exactly 60 seconds before expiry is still outside the margin, so the saved credentials come
    // back untouched.
    now = first.expiresAt - 60.0;
    EXPECT_EQ(test::awaitTask(later.credentials()), first);
    EXPECT_EQ(provider.refreshRequests(), 0);

    // Inside the margin: refreshed, the old refresh token kept when the reply has none.
    now = first.expiresAt - 59.9;
    const GoogleCredentials refreshed = test::awaitTask(later.credentials());
    EXPECT_EQ(provider.refreshRequests(), 1);
    EXPECT_EQ(refreshed.accessToken, provider.lastAccessToken());
    EXPECT_NE(refreshed.accessToken, first.accessToken);
    EXPECT_EQ(refreshed.refreshToken, firstRefresh);
    EXPECT_DOUBLE_EQ(refreshed.expiresAt, now.load() + 3599);
    EXPECT_EQ(saved(), refreshed);

    // A reply with a refresh token replaces it.
    now = refreshed.expiresAt + 1000;
    // A lower-case "bearer" type and a new refresh token; the new refresh token replaces the old
    // one.
    provider.tokenReply = R"({"access_token":"ya29.new","refresh_token":"1//replaced","expires_in":100,"token_type":"bearer"})";
    const GoogleCredentials replaced = test::awaitTask(later.credentials());
    EXPECT_EQ(replaced.refreshToken, "1//replaced");
    EXPECT_EQ(replaced.accessToken, "ya29.new");
    EXPECT_DOUBLE_EQ(replaced.expiresAt, now.load() + 100);

    // Without a refresh token, an expiring connection asks for a reconnect.
    GoogleCredentials stale = replaced;
    stale.refreshToken.reset();
    store->items.update(service, later.keyringAccount(), platform::writeJson(stale.toJson()));
    // Due for a refresh, but with nothing to refresh it with.
    now = stale.expiresAt;
    EXPECT_EQ(test::awaitFailure(later.credentials()),
              "Google access expired. Reconnect; offline snapshots remain available.");
    later.forget();
    // After forget there is no connection, which gives a different sentence from an expired one.
    EXPECT_EQ(test::awaitFailure(later.credentials()), "Connect Google before preparing an offline snapshot.");
}

TEST_F(GoogleAccountTest, RefreshFinishingAfterForgetDoesNotBringTheConnectionBack)
{
    connected();
    // this-> is needed because the local name hides the fixture's account() method.
    GoogleAccount account = this->account();
    // At the expiry time a refresh is due, so credentials() makes a token request.
    now = saved()->expiresAt; // due for a refresh
    std::atomic<bool> forgotten = false;
    provider.intercept = [&](const StandInRequest& request) -> std::optional<StandInReply> {
        if (request.path == "/token") {
            // The operator forgets the connection while the refresh is on its way.
            account.forget();
            forgotten = true;
        }
        return std::nullopt;
    };
    EXPECT_EQ(test::awaitFailure(account.credentials()), "Connect Google before preparing an offline snapshot.");
    EXPECT_TRUE(forgotten.load());
    EXPECT_FALSE(saved());
    // The refresh result was not written back, and forget removed both items.
    EXPECT_EQ(store->items.size(), 0);
}

TEST_F(GoogleAccountTest, KeyringFailureSentences)
{
    GoogleAccount setup = account();
    // A secret with a space is refused.
    EXPECT_EQ(test::refusal([&] { setup.saveClientSecret("has space"); }),
              "Enter the desktop client secret from Google setup (maximum 1024 visible characters).");
    // An identifier that is not well formed gets the same sentence as a bad secret.
    EXPECT_EQ(test::refusal([&] { account("bad").saveClientSecret(secret); }),
              "Enter the desktop client secret from Google setup (maximum 1024 visible characters).");
    store->failAdd = true;
    EXPECT_EQ(test::refusal([&] { setup.saveClientSecret(secret); }), "Cannot save client setup in the system keyring.");
    store->failAdd = false;
    setup.saveClientSecret(secret);
    // Proves the second save goes through update rather than a second add.
    setup.saveClientSecret(secret); // the second save updates the one item
    EXPECT_EQ(store->items.size(), 1);
    store->failUpdate = true;
    EXPECT_EQ(test::refusal([&] { setup.saveClientSecret(secret); }), "Cannot update client setup in the system keyring.");
    store->failUpdate = false;

    // Both the secret read for sign-in and the connection read for credentials fail, each with its
    // own sentence.
    store->failRead = true;
    EXPECT_EQ(test::awaitFailure(setup.connect(opener())), "Cannot read client setup from the system keyring.");
    EXPECT_EQ(test::awaitFailure(setup.credentials()), "Cannot read the saved Google connection from the system keyring.");
    store->failRead = false;

    // An invalid secret item blocks every sign-in until it is saved again.
    store->items.update(setupService, setup.keyringAccount(), "a b");
    EXPECT_EQ(test::awaitFailure(setup.connect(opener())), "Cannot read client setup from the system keyring.");
    // A second invalid value, which is not printable text either.
    store->items.update(setupService, setup.keyringAccount(), "\xff\xfe");
    EXPECT_EQ(test::awaitFailure(setup.connect(opener())), "Cannot read client setup from the system keyring.");
    // Saving again replaces the bad item and lifts the block.
    setup.saveClientSecret(secret);

    // Storing the new connection: the add and the update have sentences of their own.
    store->failAdd = true;
    EXPECT_EQ(test::awaitFailure(setup.connect(opener())), "Cannot securely save the Google connection.");
    store->failAdd = false;
    // Stores a connection, so the next sign-in must update it instead of adding one.
    connected();
    store->failUpdate = true;
    EXPECT_EQ(test::awaitFailure(setup.connect(opener())), "Cannot securely update the Google connection.");
    store->failUpdate = false;

    // Forget: the connection first; when that fails the setup item stays.
    store->failRemoveService = service;
    EXPECT_EQ(test::refusal([&] { setup.forget(); }), "Unable to remove the saved Google connection.");
    EXPECT_EQ(store->items.size(), 2);
    // This time the connection is removed, and only the setup item stays.
    store->failRemoveService = setupService;
    EXPECT_EQ(test::refusal([&] { setup.forget(); }), "Unable to remove saved Google client setup.");
    EXPECT_EQ(store->items.size(), 1);
    store->failRemoveService.clear();
    setup.forget();
    setup.forget(); // nothing left: still a success
    EXPECT_EQ(store->items.size(), 0);

    // A saved connection that is not the expected JSON gives the JSON reader's error.
    store->items.add(service, setup.keyringAccount(), "{\"accessToken\":1}");
    EXPECT_THROW(test::awaitTask(setup.credentials()), platform::JsonDecodeError);
}

TEST_F(GoogleAccountTest, CancellingTheSignInClosesThePortAndStoresNothing)
{
    GoogleAccount signIn = account();
    signIn.saveClientSecret(secret);
    platform::CancellationToken token;
    std::atomic<int> port = 0;
    const auto onReady = [&](QString url) {
        // The port follows this 38-character prefix up to the next '%'. For example,
        // "...127.0.0.1%3A49152%2F..." gives 49152.
        const int at = url.indexOf("redirect_uri=http%3A%2F%2F127.0.0.1%3A");
        port = url.mid(at + 38).section(u'%', 0, 0).toInt();
    };
    auto waiting = signIn.connect(onReady, token);
    ASSERT_TRUE(test::waitUntil([&] { return port.load() != 0; }));
    // The loopback listener accepts connections while the sign-in waits.
    EXPECT_TRUE(test::RawLoopbackClient(quint16(port.load())).connected());
    token.cancel();
    EXPECT_THROW(test::awaitTask(std::move(waiting)), Cancelled);
    // Within 2 seconds of cancelling, the port refuses connections.
    EXPECT_TRUE(test::waitUntil([&] { return !test::RawLoopbackClient(quint16(port.load())).connected(); }, 2s));
    EXPECT_FALSE(saved());
}

TEST_F(GoogleAccountTest, EverySignInHasItsOwnVerifierApartFromTheStateTheBrowserShows)
{
    // The state travels in the browser's address; the verifier must not be readable from it.
    GoogleAccount signIn = account();
    signIn.saveClientSecret(secret);
    constexpr int signIns = 8;
    QSet<QByteArray> seen;
    for (int round = 0; round < signIns; ++round) {
        SCOPED_TRACE(round);
        QString address;
        std::mutex mutex;
        const auto onReady = [&](QString url) {
            {
                std::lock_guard lock(mutex);
                address = url;
            }
            browser.open(url);
        };
        ASSERT_EQ(test::awaitTask(signIn.connect(onReady)), "operator@example.test");
        const QList<StandInRequest> requests = provider.server().requests();
        const auto token = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.path == "/token"; });
        ASSERT_NE(token, requests.rend());
        // The verifier is sent only in the token request body.
        const QByteArray verifier
            = QUrlQuery(QString::fromUtf8(token->body)).queryItemValue("code_verifier", QUrl::FullyDecoded).toUtf8();
        std::lock_guard lock(mutex);
        const QUrlQuery query(QUrl(address).query());
        const QByteArray state = query.queryItemValue("state", QUrl::FullyDecoded).toUtf8();
        const QByteArray challenge = query.queryItemValue("code_challenge", QUrl::FullyDecoded).toUtf8();

        // Both values are 43 characters long.
        EXPECT_EQ(verifier.size(), 43);
        EXPECT_EQ(state.size(), 43);
        EXPECT_NE(verifier, state);
        EXPECT_FALSE(address.contains(QString::fromUtf8(verifier)));
        // The challenge in the address is the unpadded base64url SHA-256 of the verifier (the S256
        // form), so the address shows only the verifier's hash.
        EXPECT_EQ(challenge, platform::Crypto::sha256(verifier).toBase64(QByteArray::Base64UrlEncoding
                                                                         | QByteArray::OmitTrailingEquals));
        // Nothing repeats: neither across sign-ins nor between the two values of one.
        EXPECT_FALSE(seen.contains(state));
        EXPECT_FALSE(seen.contains(verifier));
        seen << state << verifier;
    }
}

// A keyring that does not answer (its unlock prompt open, nobody there): every keyring step of
// the account waits, tells its watcher so, and ends with the cancellation the moment its token
// is cancelled, without a keyring answer.
TEST_F(GoogleAccountTest, EveryKeyringStepEndsWhenItsTokenIsCancelled)
{
    connected();
    // Every step must end with exactly this description.
    const QString cancelled = Cancelled().description();
    // Returns an empty string when the call does not throw, so a step that finishes without
    // cancelling fails the comparison.
    const auto failure = [](const std::function<void()>& call) -> QString {
        try {
            call();
        } catch (const OperatorError& error) {
            return error.description();
        }
        return {};
    };
    struct Case {
        const char* name;
        std::function<QString(GoogleAccount&, const platform::CancellationToken&)> run;
    } const cases[] = {
        {"credentials", [](GoogleAccount& a, const platform::CancellationToken& c) {
             return test::awaitFailure(a.credentials(c));
         }},
        {"sign-in", [this](GoogleAccount& a, const platform::CancellationToken& c) {
             return test::awaitFailure(a.connect(opener(), c));
         }},
        {"client secret", [failure](GoogleAccount& a, const platform::CancellationToken& c) {
             return failure([&] { a.saveClientSecret(secret, c); });
         }},
        {"forget", [failure](GoogleAccount& a, const platform::CancellationToken& c) {
             return failure([&] { a.forget(c); });
         }},
        {"saved identity", [failure](GoogleAccount& a, const platform::CancellationToken& c) {
             return failure([&] { (void)a.savedIdentity(c); });
         }},
    };
    // From here, every memory store call waits, as a keyring with an unanswered prompt would.
    store->items.hold(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GoogleAccount held = account();
        QList<bool> watched;
        held.setKeyringWatch([&](bool waiting) { watched.append(waiting); });
        const platform::CancellationToken cancel;
        std::thread canceller([&] {
            // Cancels only once the step is actually waiting in the store, so the cancellation
            // reaches a pending keyring call.
            while (store->items.waiting() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            cancel.cancel();
        });
        EXPECT_EQ(c.run(held, cancel), cancelled);
        canceller.join();
        if (std::string_view(c.name) == "credentials" || std::string_view(c.name) == "sign-in") {
            // The two asynchronous steps tell the watcher that they began waiting and then that
            // they stopped.
            EXPECT_EQ(watched, (QList<bool>{true, false}));
        }
    }
    store->items.hold(false);
    // Read after the hold is lifted; the stored connection survived every cancelled step, forget
    // included.
    EXPECT_TRUE(saved()) << "nothing was removed or replaced";
}
