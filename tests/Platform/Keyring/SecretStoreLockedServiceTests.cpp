// The keyring store when the keyring is locked (after a time-out or at screen lock) and no unlock
// prompt can answer: a locked item must never pass for a missing one, nor a locked keyring for
// an empty one.
#include "Platform/Keyring/SecretStore.h"

#include "support/PrivateKeyring.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace wick::platform;
using wick::test::PrivateKeyring;

TEST(SecretStoreLocked, ALockedItemIsAFailureNeverAMissingItem)
{
    PrivateKeyring keyring;
    ASSERT_TRUE(keyring.running());
    SystemSecretStore store;
    const QString service = QStringLiteral("org.lumenwick.tests.locked");
    store.add(service, "connection", "token");
    ASSERT_EQ(store.read(service, "connection"), QByteArray("token"));

    ASSERT_TRUE(keyring.lockDefaultCollection());
    const QString locked = QStringLiteral("The keyring couldn\u2019t be used: the keyring is locked.");
    const auto sentence = [](const std::function<void()>& operation) -> QString {
        try {
            operation();
        } catch (const SecretStoreError& error) {
            return error.description();
        }
        return QStringLiteral("no failure");
    };
    EXPECT_EQ(sentence([&] { (void)store.read(service, "connection"); }), locked);
    EXPECT_EQ(sentence([&] { (void)store.update(service, "connection", "refreshed"); }), locked);
    EXPECT_EQ(sentence([&] { (void)store.remove(service, "connection"); }), locked);
    // Adding into the locked collection is refused by the keyring itself, with its own reason.
    EXPECT_NE(sentence([&] { store.add(service, "other", "secret"); }), QStringLiteral("no failure"));

    // Nor is "none" believed from a locked keyring, which cannot say what it holds.
    EXPECT_EQ(sentence([&] { (void)store.read(service, "never-stored"); }), locked);
    EXPECT_EQ(sentence([&] { (void)store.remove(service, "never-stored"); }), locked);

    // Unlocked again: an item that does not exist is simply not there, and the others are as
    // they were.
    ASSERT_TRUE(keyring.unlockDefaultCollection());
    EXPECT_EQ(store.read(service, "never-stored"), std::nullopt);
    EXPECT_FALSE(store.remove(service, "never-stored"));
    EXPECT_EQ(store.read(service, "connection"), QByteArray("token"));
    EXPECT_EQ(store.read(service, "other"), std::nullopt);
}
