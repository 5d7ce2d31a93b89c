// The account's sentences when the keyring holding its items is locked and no unlock prompt can
// answer: the operator is told the keyring could not be used, never that nothing was saved, and
// forgetting never claims to have removed what is still stored.
#include "Platform/Keyring/SecretStore.h"
#include "WickCore/Google/GoogleAccount.h"
#include "support/AwaitTask.h"
#include "support/PrivateKeyring.h"
#include "support/QtPrinters.h"
#include "support/Refusal.h"

#include <gtest/gtest.h>

using namespace wick;

TEST(GoogleAccountLockedKeyring, EveryKeyringStepGivesItsOwnSentence)
{
    test::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.running());
    auto store = std::make_shared<platform::SystemSecretStore>();
    GoogleAccount account(QStringLiteral("locked-keyring.apps.googleusercontent.com"), nullptr, store);
    account.saveClientSecret("GOCSPX-saved");
    store->add(QString::fromLatin1(GoogleAccount::keyringService), account.keyringAccount(),
               R"({"accessToken":"a","expiresAt":900000000,"subject":"s","email":"e@example.com"})");
    ASSERT_EQ(account.savedIdentity(), QStringLiteral("e@example.com"));

    ASSERT_TRUE(keyring.lockDefaultCollection());
    EXPECT_EQ(test::refusal([&] { (void)account.savedIdentity(); }),
              "Cannot read the saved Google connection from the system keyring.");
    EXPECT_EQ(test::awaitFailure(account.credentials()),
              "Cannot read the saved Google connection from the system keyring.");
    EXPECT_EQ(test::awaitFailure(account.connect({})), "Cannot read client setup from the system keyring.");
    EXPECT_EQ(test::refusal([&] { account.saveClientSecret("GOCSPX-new"); }),
              "Cannot update client setup in the system keyring.");
    EXPECT_EQ(test::refusal([&] { account.forget(); }), "Unable to remove the saved Google connection.");
}
