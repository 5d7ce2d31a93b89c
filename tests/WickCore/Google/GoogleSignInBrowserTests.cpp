// The whole read-only sign-in with a real browser and the real keyring of the test session:
// headless Chromium opens the authorization URL on the stand-in provider, follows its redirect to
// our loopback listener and shows our page; the code is exchanged, the identity confirmed, the
// connection stored in the Secret Service, refreshed, and forgotten.
#include "Platform/Core/Uuid.h"
#include "Platform/Keyring/SecretStore.h"
#include "WickCore/Google/GoogleAccount.h"
#include "WickCore/Google/GoogleHash.h"
#include "support/AwaitTask.h"
#include "support/GoogleProviderStandIn.h"
#include "support/HeadlessBrowser.h"
#include "support/QtPrinters.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace wick;

namespace {

const test::TestCertificateAuthority& authority()
{
    static const test::TestCertificateAuthority ca;
    return ca;
}

} // namespace

TEST(GoogleSignInBrowser, ChromiumSignInStoresRefreshesAndForgetsInTheKeyring)
{
    test::GoogleProviderStandIn provider(authority());
    auto keyring = std::make_shared<platform::SystemSecretStore>();
    const QString clientID = QStringLiteral("%1-browser.apps.googleusercontent.com").arg(platform::Uuid::random().text().left(8));
    std::atomic<double> now = 5000.0;
    GoogleAccount::Options options;
    options.endpoints = provider.endpoints();
    options.now = [&] { return now.load(); };
    GoogleAccount account(clientID, std::make_shared<GoogleHTTP>(provider.transportConfig()), keyring, options);
    account.saveClientSecret(QStringLiteral("GOCSPX-test_secret"));

    std::mutex mutex;
    QString authorizationURL;
    std::function<void(QString)> onReady = [&](QString url) {
        std::lock_guard lock(mutex);
        authorizationURL = url;
    };
    auto signingIn = account.connect(onReady);
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !authorizationURL.isEmpty();
    }));

    test::HeadlessBrowser browser;
    // The stand-in's certificate comes from the test authority, which Chromium does not know;
    // our own transport verifies it strictly, the browser only plays the operator's part.
    browser.command(QStringLiteral("Security.setIgnoreCertificateErrors"), {{QStringLiteral("ignore"), true}});
    QString url;
    {
        std::lock_guard lock(mutex);
        url = authorizationURL;
    }
    browser.navigate(url);
    EXPECT_EQ(browser.evaluate(QStringLiteral("document.body.innerText")).toString().trimmed(),
              "Google authorization received. Return to Lumenwick.")
        << browser.diagnostics().toStdString();
    EXPECT_TRUE(browser.evaluate(QStringLiteral("location.href")).toString().startsWith("http://127.0.0.1:"));

    EXPECT_EQ(test::awaitTask(std::move(signingIn)), "operator@example.test");
    EXPECT_TRUE(provider.lastChallenge().size() == 43);

    // Read back through the real keyring.
    const std::optional<QByteArray> stored = keyring->read(GoogleAccount::keyringService, account.keyringAccount());
    ASSERT_TRUE(stored);
    const GoogleCredentials saved = GoogleCredentials::fromJson(platform::parseJson(*stored));
    EXPECT_EQ(saved.email, "operator@example.test");
    EXPECT_DOUBLE_EQ(saved.expiresAt, 5000.0 + 3599);
    EXPECT_EQ(account.savedIdentity(), "operator@example.test");

    // Due for a refresh: a new access token, the old refresh token kept.
    now = saved.expiresAt;
    const GoogleCredentials refreshed = test::awaitTask(account.credentials());
    EXPECT_EQ(provider.refreshRequests(), 1);
    EXPECT_NE(refreshed.accessToken, saved.accessToken);
    EXPECT_EQ(refreshed.refreshToken, saved.refreshToken);

    account.forget();
    EXPECT_FALSE(keyring->read(GoogleAccount::keyringService, account.keyringAccount()));
    EXPECT_FALSE(keyring->read(QString::fromLatin1(GoogleAccount::keyringService) + ".client-setup", account.keyringAccount()));
    EXPECT_EQ(test::awaitFailure(account.credentials()), "Connect Google before preparing an offline snapshot.");
}
