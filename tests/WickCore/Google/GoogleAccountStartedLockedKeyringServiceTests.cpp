// The account on a keyring that the session bus has just started, as after a keyring restart:
// its collection is locked and no unlock prompt can answer, so it answers every search with
// nothing while its file holds the account's items. Forgetting and reading say that the keyring
// could not be used, never that the items were removed or were never saved; once the keyring is
// unlocked, the items are there and forgetting removes them.
#include "Platform/Keyring/SecretStore.h"
#include "WickCore/Google/GoogleAccount.h"
#include "support/PrivateKeyring.h"
#include "support/QtPrinters.h"
#include "support/Refusal.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace wick;

TEST(GoogleAccountStartedLockedKeyring, ALockedKeyringIsNeverTakenForAnEmptyOne)
{
    test::PrivateKeyring keyring(test::PrivateKeyring::Options {.startedByTheBus = true});
    ASSERT_TRUE(keyring.running());
    auto store = std::make_shared<platform::SystemSecretStore>();
    GoogleAccount account(QStringLiteral("restarted-keyring.apps.googleusercontent.com"), nullptr, store);
    // Saved by an earlier run of the application.
    const QString schema = QString::fromLatin1(platform::SystemSecretStore::kSchemaName);
    const QString service = QString::fromLatin1(GoogleAccount::keyringService);
    ASSERT_TRUE(keyring.storeFromAnotherProgram(schema, service + ".client-setup", account.keyringAccount(),
                                                "GOCSPX-saved"));
    ASSERT_TRUE(keyring.storeFromAnotherProgram(
        schema, service, account.keyringAccount(),
        R"({"accessToken":"a","refreshToken":"r","expiresAt":900000000,"subject":"s","email":"e@example.com"})"));

    // The keyring ends, and the bus starts the next one for another program: this run of the
    // application meets it locked.
    const pid_t first = keyring.keyringProcess();
    ASSERT_TRUE(keyring.end(SIGTERM));
    ASSERT_TRUE(keyring.startFromAnotherProgram());
    ASSERT_NE(keyring.keyringProcess(), first);
    EXPECT_EQ(test::refusal([&] { account.forget(); }), "Unable to remove the saved Google connection.");
    EXPECT_EQ(test::refusal([&] { (void)account.savedIdentity(); }),
              "Cannot read the saved Google connection from the system keyring.");
    EXPECT_EQ(test::refusal([&] { account.saveClientSecret("GOCSPX-other"); }),
              "Cannot update client setup in the system keyring.");

    // Unlocked, as at the next log-in: nothing was removed or replaced meanwhile.
    ASSERT_TRUE(keyring.unlockDefaultCollection());
    EXPECT_EQ(account.savedIdentity(), QStringLiteral("e@example.com"));
    EXPECT_EQ(store->read(service + ".client-setup", account.keyringAccount()), QByteArray("GOCSPX-saved"));
    EXPECT_EQ(test::refusal([&] { account.forget(); }), QString());
    EXPECT_EQ(account.savedIdentity(), std::nullopt);
    EXPECT_EQ(store->read(service + ".client-setup", account.keyringAccount()), std::nullopt);
}
