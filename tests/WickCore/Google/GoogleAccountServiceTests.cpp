// The account's two items in the real keyring of the test session (the Secret Service of
// gnome-keyring), checked from outside with secret-tool.
#include "Platform/Core/Uuid.h"
#include "Platform/Keyring/SecretStore.h"
#include "WickCore/Google/GoogleAccount.h"
#include "support/AwaitTask.h"
#include "support/QtPrinters.h"
#include "support/Refusal.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace wick;

namespace {

// What secret-tool finds for the attributes, or nothing (exit status non-zero).
std::optional<QByteArray> lookup(const QString& service, const QString& account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {"lookup", "service", service, "account", account});
    tool.waitForFinished(10000);
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}


QString freshClientID()
{
    return platform::Uuid::random().text().left(8) + QStringLiteral("-keyring.apps.googleusercontent.com");
}

} // namespace

TEST(GoogleAccountKeyring, ClientSetupItemsInTheSecretService)
{
    auto keyring = std::make_shared<platform::SystemSecretStore>();
    const QString setupService = QString::fromLatin1(GoogleAccount::keyringService) + ".client-setup";
    GoogleAccount first(freshClientID(), nullptr, keyring);
    GoogleAccount second(freshClientID(), nullptr, keyring);

    // Forgetting with nothing stored succeeds.
    first.forget();

    first.saveClientSecret("GOCSPX-first");
    first.saveClientSecret("GOCSPX-first-again");
    second.saveClientSecret("GOCSPX-second");
    EXPECT_EQ(lookup(setupService, first.keyringAccount()), "GOCSPX-first-again");
    EXPECT_EQ(lookup(setupService, second.keyringAccount()), "GOCSPX-second");
    EXPECT_EQ(keyring->read(setupService, first.keyringAccount()), "GOCSPX-first-again");

    // Saving twice left one item: removing it once leaves none behind.
    EXPECT_TRUE(keyring->remove(setupService, first.keyringAccount()));
    EXPECT_FALSE(lookup(setupService, first.keyringAccount()));

    // An item planted with an invalid secret blocks the sign-in with the read sentence.
    keyring->add(setupService, first.keyringAccount(), "a b");
    EXPECT_EQ(test::awaitFailure(first.connect({})), "Cannot read client setup from the system keyring.");

    first.forget();
    second.forget();
    EXPECT_FALSE(lookup(setupService, first.keyringAccount()));
    EXPECT_FALSE(lookup(setupService, second.keyringAccount()));
}
